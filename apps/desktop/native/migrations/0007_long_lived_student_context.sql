PRAGMA foreign_keys = ON;

CREATE TABLE IF NOT EXISTS conversations (
  id TEXT PRIMARY KEY NOT NULL,
  workspace_id TEXT NOT NULL,
  student_id TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('primary')),
  title TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  last_message_at TEXT,
  payload_json TEXT NOT NULL,
  UNIQUE (workspace_id, student_id, kind),
  FOREIGN KEY (workspace_id) REFERENCES workspaces(id) ON DELETE CASCADE,
  FOREIGN KEY (student_id) REFERENCES students(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_conversations_scope ON conversations(workspace_id, student_id, updated_at);

-- Every student stored before this version gets its primary conversation.
INSERT OR IGNORE INTO conversations (
  id, workspace_id, student_id, kind, title, created_at, updated_at, last_message_at, payload_json
)
SELECT
  'conversation-' || students.id,
  students.workspace_id,
  students.id,
  'primary',
  '持续对话',
  students.created_at,
  students.updated_at,
  NULL,
  json_object(
    'id', 'conversation-' || students.id,
    'workspaceId', students.workspace_id,
    'studentId', students.id,
    'kind', 'primary',
    'title', '持续对话',
    'createdAt', students.created_at,
    'updatedAt', students.updated_at
  )
FROM students;

CREATE TABLE IF NOT EXISTS conversation_messages (
  id TEXT PRIMARY KEY NOT NULL,
  conversation_id TEXT NOT NULL,
  workspace_id TEXT NOT NULL,
  student_id TEXT NOT NULL,
  role TEXT NOT NULL CHECK (role IN ('user', 'assistant', 'system')),
  kind TEXT NOT NULL CHECK (kind IN ('message', 'status', 'artifact_notice', 'source_notice')),
  task_id TEXT,
  created_at TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  FOREIGN KEY (conversation_id) REFERENCES conversations(id) ON DELETE CASCADE,
  FOREIGN KEY (workspace_id) REFERENCES workspaces(id) ON DELETE CASCADE,
  FOREIGN KEY (student_id) REFERENCES students(id) ON DELETE CASCADE,
  FOREIGN KEY (task_id) REFERENCES tasks(id) ON DELETE SET NULL
);

CREATE INDEX IF NOT EXISTS idx_conversation_messages_scope
  ON conversation_messages(workspace_id, student_id, conversation_id, created_at);

CREATE TABLE IF NOT EXISTS memory_observations (
  id TEXT PRIMARY KEY NOT NULL,
  workspace_id TEXT NOT NULL,
  student_id TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('active', 'expired', 'excluded')),
  verification_status TEXT NOT NULL CHECK (verification_status IN ('pending', 'confirmed', 'disputed')),
  observed_at TEXT NOT NULL,
  expires_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  FOREIGN KEY (workspace_id) REFERENCES workspaces(id) ON DELETE CASCADE,
  FOREIGN KEY (student_id) REFERENCES students(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_memory_observations_scope
  ON memory_observations(workspace_id, student_id, status, updated_at);

CREATE TABLE IF NOT EXISTS stage_reviews (
  id TEXT PRIMARY KEY NOT NULL,
  workspace_id TEXT NOT NULL,
  student_id TEXT NOT NULL,
  period_start TEXT NOT NULL,
  period_end TEXT NOT NULL,
  artifact_id TEXT,
  created_at TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  FOREIGN KEY (workspace_id) REFERENCES workspaces(id) ON DELETE CASCADE,
  FOREIGN KEY (student_id) REFERENCES students(id) ON DELETE CASCADE,
  FOREIGN KEY (artifact_id) REFERENCES artifacts(id) ON DELETE SET NULL
);

CREATE INDEX IF NOT EXISTS idx_stage_reviews_scope ON stage_reviews(workspace_id, student_id, period_end);

CREATE TABLE IF NOT EXISTS scheduled_tasks (
  id TEXT PRIMARY KEY NOT NULL,
  workspace_id TEXT NOT NULL,
  student_id TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('active', 'paused', 'completed', 'cancelled')),
  due_at TEXT,
  last_evaluated_at TEXT,
  last_run_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  FOREIGN KEY (workspace_id) REFERENCES workspaces(id) ON DELETE CASCADE,
  FOREIGN KEY (student_id) REFERENCES students(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_scheduled_tasks_scope ON scheduled_tasks(workspace_id, student_id, status, due_at);
