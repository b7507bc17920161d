PRAGMA foreign_keys = ON;

CREATE TABLE vocabulary_items (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  student_id TEXT NOT NULL,
  normalized_term TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('active', 'archived')),
  due_at TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  payload_json TEXT NOT NULL CHECK (json_valid(payload_json)),
  UNIQUE (workspace_id, student_id, normalized_term),
  FOREIGN KEY (workspace_id) REFERENCES workspaces(id) ON DELETE CASCADE,
  FOREIGN KEY (student_id) REFERENCES students(id) ON DELETE CASCADE
);

CREATE INDEX idx_vocabulary_items_due ON vocabulary_items(workspace_id, student_id, status, due_at);

CREATE TABLE vocabulary_review_logs (
  id TEXT PRIMARY KEY,
  vocabulary_item_id TEXT NOT NULL,
  workspace_id TEXT NOT NULL,
  student_id TEXT NOT NULL,
  rating TEXT NOT NULL CHECK (rating IN ('forgotten', 'uncertain', 'recalled', 'mastered')),
  practice_mode TEXT NOT NULL CHECK (practice_mode IN ('self_assessment', 'meaning', 'spelling', 'cloze', 'usage')),
  reviewed_at TEXT NOT NULL,
  next_due_at TEXT NOT NULL,
  scheduled_days INTEGER NOT NULL CHECK (scheduled_days >= 0),
  payload_json TEXT NOT NULL CHECK (json_valid(payload_json)),
  FOREIGN KEY (vocabulary_item_id) REFERENCES vocabulary_items(id) ON DELETE CASCADE,
  FOREIGN KEY (workspace_id) REFERENCES workspaces(id) ON DELETE CASCADE,
  FOREIGN KEY (student_id) REFERENCES students(id) ON DELETE CASCADE
);

CREATE INDEX idx_vocabulary_review_logs_item ON vocabulary_review_logs(vocabulary_item_id, reviewed_at);

CREATE INDEX idx_vocabulary_review_logs_scope ON vocabulary_review_logs(workspace_id, student_id, reviewed_at);
