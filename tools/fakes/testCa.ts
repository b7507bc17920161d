// A throw-away certificate authority made with openssl at test start, and a
// server certificate it signs for the real host names the fakes stand in for.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { TlsIdentity } from "./fakeServer";

export const fakedHosts = ["ai.quorvellin.app", "dashscope.aliyuncs.com", "open.bigmodel.cn"];

export interface TestCa {
  /** The CA certificate's PEM file, for QUORVELLIN_VALIDATION_HTTP_CA_FILE. */
  caFile: string;
  /** Key and certificate of a server answering for `fakedHosts`. */
  server: TlsIdentity;
  remove(): void;
}

export function createTestCa(hosts: string[] = fakedHosts): TestCa {
  const directory = mkdtempSync(join(tmpdir(), "quorvellin-test-ca-"));
  const path = (name: string) => join(directory, name);
  const openssl = (...args: string[]) => execFileSync("openssl", args, { stdio: "pipe" });
  openssl(
    "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
    "-keyout", path("ca.key"), "-out", path("ca.pem"), "-days", "2", "-subj", "/CN=Quorvellin Test CA",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
  );
  openssl(
    "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
    "-keyout", path("server.key"), "-out", path("server.csr"), "-subj", `/CN=${hosts[0] ?? "localhost"}`,
  );
  writeFileSync(
    path("server.ext"),
    `basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=${hosts.map((host) => `DNS:${host}`).join(",")}\n`,
  );
  openssl(
    "x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"), "-CAcreateserial",
    "-out", path("server.pem"), "-days", "2", "-extfile", path("server.ext"),
  );
  return {
    caFile: path("ca.pem"),
    server: { key: readFileSync(path("server.key"), "utf8"), cert: readFileSync(path("server.pem"), "utf8") },
    remove: () => rmSync(directory, { recursive: true, force: true }),
  };
}

/** QUORVELLIN_VALIDATION_HTTP_CONNECT_TO entries sending each host's https connections to the port. */
export function connectTo(hosts: string[], port: number): string {
  return hosts.map((host) => `${host}:443:127.0.0.1:${port}`).join(",");
}
