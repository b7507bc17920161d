# Top-level entry points. See README.md.
SHELL := /bin/bash
BUILD_TYPE ?= RelWithDebInfo
BUILD_DIR := build/native

.PHONY: bootstrap build build-frontend build-native run test test-native test-frontend e2e bench clean

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@scripts/build

build-frontend:
	@scripts/build frontend

build-native:
	@scripts/build native

# `make run PORT=N` keeps the headless host's port across restarts.
run: bootstrap
	@scripts/build --quiet
	@QUORVELLIN_PORT="$(or $(PORT),$(QUORVELLIN_PORT))" scripts/run

test: build
	@scripts/test

bench: build
	@scripts/bench

clean:
	rm -rf build apps/desktop/dist
