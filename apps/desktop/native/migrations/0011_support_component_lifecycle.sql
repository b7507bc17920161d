PRAGMA foreign_keys = ON;

CREATE TABLE IF NOT EXISTS support_component_versions (
  component_id TEXT NOT NULL,
  version TEXT NOT NULL,
  display_name TEXT NOT NULL,
  kind TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('ready', 'inactive', 'broken')),
  root_fingerprint TEXT NOT NULL,
  relative_path TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  manifest_json TEXT NOT NULL,
  installed_at TEXT NOT NULL,
  verified_at TEXT NOT NULL,
  PRIMARY KEY (component_id, version)
);

CREATE TABLE IF NOT EXISTS support_component_state (
  component_id TEXT PRIMARY KEY NOT NULL,
  active_version TEXT NOT NULL,
  previous_version TEXT,
  updated_at TEXT NOT NULL,
  FOREIGN KEY (component_id, active_version) REFERENCES support_component_versions(component_id, version),
  FOREIGN KEY (component_id, previous_version) REFERENCES support_component_versions(component_id, version)
);

CREATE TABLE IF NOT EXISTS support_component_events (
  id TEXT PRIMARY KEY NOT NULL,
  component_id TEXT NOT NULL,
  version TEXT,
  action TEXT NOT NULL CHECK (action IN ('install', 'verify', 'upgrade', 'rollback', 'failure')),
  outcome TEXT NOT NULL CHECK (outcome IN ('succeeded', 'failed')),
  occurred_at TEXT NOT NULL,
  details_json TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_support_component_events ON support_component_events(component_id, occurred_at);
