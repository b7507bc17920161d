CREATE TABLE IF NOT EXISTS model_runs (
  id TEXT PRIMARY KEY NOT NULL,
  workspace_id TEXT NOT NULL,
  student_id TEXT NOT NULL,
  skill_id TEXT NOT NULL,
  provider_id TEXT NOT NULL,
  model_id TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('running', 'completed', 'failed', 'cancelled', 'interrupted')),
  attempt INTEGER NOT NULL CHECK (attempt > 0),
  started_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  error_code TEXT,
  output_text TEXT,
  FOREIGN KEY (workspace_id) REFERENCES workspaces(id) ON DELETE CASCADE,
  FOREIGN KEY (student_id) REFERENCES students(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_model_runs_scope ON model_runs(workspace_id, student_id, updated_at);

CREATE INDEX IF NOT EXISTS idx_model_runs_status ON model_runs(status, updated_at);
