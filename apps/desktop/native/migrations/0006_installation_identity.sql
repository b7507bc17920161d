CREATE TABLE IF NOT EXISTS installation_identity (
  singleton INTEGER PRIMARY KEY NOT NULL CHECK (singleton = 1),
  device_instance_id TEXT NOT NULL UNIQUE,
  fingerprint_hash TEXT NOT NULL UNIQUE CHECK (length(fingerprint_hash) = 64),
  created_at TEXT NOT NULL
);
