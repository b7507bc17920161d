PRAGMA foreign_keys = ON;

CREATE TABLE IF NOT EXISTS knowledge_pack_versions (
  pack_id TEXT NOT NULL,
  version TEXT NOT NULL,
  display_name TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('ready', 'inactive', 'broken')),
  root_fingerprint TEXT NOT NULL,
  relative_path TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  content_bytes INTEGER NOT NULL CHECK (content_bytes > 0),
  entry_count INTEGER NOT NULL CHECK (entry_count > 0),
  manifest_json TEXT NOT NULL,
  installed_at TEXT NOT NULL,
  verified_at TEXT NOT NULL,
  PRIMARY KEY (pack_id, version)
);

CREATE TABLE IF NOT EXISTS knowledge_pack_state (
  pack_id TEXT PRIMARY KEY NOT NULL,
  active_version TEXT NOT NULL,
  previous_version TEXT,
  updated_at TEXT NOT NULL,
  FOREIGN KEY (pack_id, active_version) REFERENCES knowledge_pack_versions(pack_id, version),
  FOREIGN KEY (pack_id, previous_version) REFERENCES knowledge_pack_versions(pack_id, version)
);

CREATE TABLE IF NOT EXISTS knowledge_pack_events (
  id TEXT PRIMARY KEY NOT NULL,
  pack_id TEXT NOT NULL,
  version TEXT,
  action TEXT NOT NULL CHECK (action IN ('install', 'verify', 'upgrade', 'uninstall', 'failure')),
  outcome TEXT NOT NULL CHECK (outcome IN ('succeeded', 'failed')),
  occurred_at TEXT NOT NULL,
  details_json TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_knowledge_pack_events ON knowledge_pack_events(pack_id, occurred_at);
