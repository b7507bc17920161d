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

run: build
	@scripts/run

test: build
	@scripts/test

bench: build
	@scripts/bench

clean:
	rm -rf build apps/desktop/dist
