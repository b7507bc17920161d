// One transaction per save, one read transaction per load. Records are stored
// one row each: the columns that queries filter and order by, and the whole
// record as its compact JSON in payload_json, which is all a load reads.
#include "snapshot/store.hpp"

#include <sys/mman.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/record_copy.hpp"
#include "db/pool.hpp"

namespace quorvellin::snapshot {
namespace {

// Saves are taken strictly in arrival order, so a snapshot that reached the
// store earlier can never commit after a newer one.
class ArrivalOrderLock {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

ArrivalOrderLock& save_lock() {
  static ArrivalOrderLock lock;
  return lock;
}

constexpr std::string_view kUpsertWorkspace =
    "INSERT INTO workspaces (id, name, current_student_id, created_at, updated_at, payload_json) "
    "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
    "current_student_id = excluded.current_student_id, updated_at = excluded.updated_at, "
    "payload_json = excluded.payload_json";

// The WHERE clauses leave a row of another workspace untouched; the save then
// sees no change and fails rather than taking the row over.
constexpr std::string_view kUpsertStudent =
    "INSERT INTO students (id, workspace_id, display_name, grade, created_at, updated_at, payload_json) "
    "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET display_name = excluded.display_name, "
    "grade = excluded.grade, updated_at = excluded.updated_at, payload_json = excluded.payload_json "
    "WHERE students.workspace_id = excluded.workspace_id";

constexpr std::string_view kUpsertTask =
    "INSERT INTO tasks (id, workspace_id, student_id, status, skill_id, created_at, updated_at, payload_json) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET status = excluded.status, "
    "skill_id = excluded.skill_id, updated_at = excluded.updated_at, payload_json = excluded.payload_json "
    "WHERE tasks.workspace_id = ?";

constexpr std::string_view kUpsertArtifact =
    "INSERT INTO artifacts (id, workspace_id, student_id, task_id, status, version, created_at, updated_at, "
    "payload_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET status = excluded.status, "
    "version = excluded.version, updated_at = excluded.updated_at, payload_json = excluded.payload_json "
    "WHERE artifacts.workspace_id = ?";

// Messages go before their conversations.
constexpr std::string_view kDeleteContext[] = {
    "DELETE FROM conversation_messages WHERE workspace_id = ?",
    "DELETE FROM conversations WHERE workspace_id = ?",
    "DELETE FROM memory_observations WHERE workspace_id = ?",
    "DELETE FROM stage_reviews WHERE workspace_id = ?",
    "DELETE FROM scheduled_tasks WHERE workspace_id = ?",
    "DELETE FROM installed_skills WHERE workspace_id = ?",
};

constexpr std::string_view kInsertConversation =
    "INSERT INTO conversations (id, workspace_id, student_id, kind, title, created_at, updated_at, "
    "last_message_at, payload_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kInsertMessage =
    "INSERT INTO conversation_messages (id, conversation_id, workspace_id, student_id, role, kind, task_id, "
    "created_at, payload_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kInsertObservation =
    "INSERT INTO memory_observations (id, workspace_id, student_id, status, verification_status, observed_at, "
    "expires_at, created_at, updated_at, payload_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kInsertStageReview =
    "INSERT INTO stage_reviews (id, workspace_id, student_id, period_start, period_end, artifact_id, created_at, "
    "payload_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kInsertScheduledTask =
    "INSERT INTO scheduled_tasks (id, workspace_id, student_id, status, due_at, last_evaluated_at, last_run_at, "
    "created_at, updated_at, payload_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kInsertInstalledSkill =
    "INSERT INTO installed_skills (id, workspace_id, student_id, source, status, created_at, updated_at, "
    "payload_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

// The values of a listed row, with each text bound in place: the records and
// their texts live in the snapshot, and the persisted time with the caller,
// for the whole save, while each statement is held only inside write_rows and
// goes back to the cache with its bindings cleared.
db::Param in_place(std::string_view text) { return db::Param::borrowed(text); }
db::Param in_place(const std::string& text) { return db::Param::borrowed(text); }
db::Param in_place(const std::optional<std::string>& text) {
  return text ? db::Param::borrowed(*text) : db::Param(nullptr);
}
db::Param in_place(std::int64_t number) { return db::Param(number); }

template <class... A>
Result<std::int64_t> run_row(db::Statement& statement, const A&... values) {
  const std::array<db::Param, sizeof...(A)> params{in_place(values)...};
  return statement.run(params);
}

// Runs `sql` once for each record of `list`; `row` runs it for one.
template <class T, class Row>
Status write_list(db::Connection& c, std::string_view sql, const json::StoredList<T>& list, Row row) {
  if (list.empty()) return {};
  db::Statement statement = QV_TRY(c.prepare_cached(sql));
  for (std::size_t i = 0; i < list.size(); ++i) QV_CHECK(row(statement, list[i], list.text(i)));
  return {};
}

// Listed records are stored as the text they were read with.
Status write_rows(db::Connection& c, const StoredProductSnapshot& snapshot, std::string_view persisted_at) {
  const WorkspaceRecord& workspace = snapshot.workspace;
  QV_CHECK(c.execute(kUpsertWorkspace, workspace.id, workspace.name, workspace.currentStudentId,
                     workspace.createdAt, persisted_at, json::to_text(workspace)));

  for (const auto& student : workspace.students) {
    const auto changed = QV_TRY(c.execute(kUpsertStudent, student.id, workspace.id, student.displayName,
                                          student.grade, workspace.createdAt, persisted_at, json::to_text(student)));
    if (changed == 0) return fail(std::string(kStudentOwnedElsewhereText));
  }
  QV_CHECK(write_list(c, kUpsertTask, snapshot.tasks,
                      [&](db::Statement& s, const TaskRecord& task, std::string_view text) -> Status {
                        const auto changed =
                            QV_TRY(run_row(s, task.id, task.workspaceId, task.studentId, task.status, task.skillId,
                                           task.createdAt, task.updatedAt, text, workspace.id));
                        if (changed == 0) return fail(std::string(kTaskOwnedElsewhereText));
                        return {};
                      }));
  QV_CHECK(write_list(c, kUpsertArtifact, snapshot.artifacts,
                      [&](db::Statement& s, const ArtifactRecord& artifact, std::string_view text) -> Status {
                        const auto changed = QV_TRY(run_row(s, artifact.id, artifact.workspaceId, artifact.studentId,
                                                            artifact.taskId, artifact.status, artifact.version,
                                                            artifact.createdAt, persisted_at, text, workspace.id));
                        if (changed == 0) return fail(std::string(kArtifactOwnedElsewhereText));
                        return {};
                      }));

  for (const auto sql : kDeleteContext) QV_CHECK(c.execute(sql, workspace.id));

  QV_CHECK(write_list(c, kInsertConversation, snapshot.conversations,
                      [](db::Statement& s, const ConversationRecord& r, std::string_view text) -> Status {
                        QV_CHECK(run_row(s, r.id, r.workspaceId, r.studentId, r.kind, r.title, r.createdAt,
                                         r.updatedAt, r.lastMessageAt, text));
                        return {};
                      }));
  QV_CHECK(write_list(c, kInsertMessage, snapshot.messages,
                      [](db::Statement& s, const ConversationMessageRecord& r, std::string_view text) -> Status {
                        QV_CHECK(run_row(s, r.id, r.conversationId, r.workspaceId, r.studentId, r.role, r.kind,
                                         r.taskId, r.createdAt, text));
                        return {};
                      }));
  QV_CHECK(write_list(c, kInsertObservation, snapshot.memoryObservations,
                      [](db::Statement& s, const MemoryObservationRecord& r, std::string_view text) -> Status {
                        QV_CHECK(run_row(s, r.id, r.workspaceId, r.studentId, r.status, r.verificationStatus,
                                         r.observedAt, r.expiresAt, r.createdAt, r.updatedAt, text));
                        return {};
                      }));
  QV_CHECK(write_list(c, kInsertStageReview, snapshot.stageReviews,
                      [](db::Statement& s, const StageReviewRecord& r, std::string_view text) -> Status {
                        QV_CHECK(run_row(s, r.id, r.workspaceId, r.studentId, r.periodStart, r.periodEnd,
                                         r.artifactId, r.createdAt, text));
                        return {};
                      }));
  QV_CHECK(write_list(c, kInsertScheduledTask, snapshot.scheduledTasks,
                      [](db::Statement& s, const ScheduledTaskRecord& r, std::string_view text) -> Status {
                        QV_CHECK(run_row(s, r.id, r.workspaceId, r.studentId, r.status, r.dueAt, r.lastEvaluatedAt,
                                         r.lastRunAt, r.createdAt, r.updatedAt, text));
                        return {};
                      }));
  QV_CHECK(write_list(c, kInsertInstalledSkill, snapshot.installedSkills,
                      [](db::Statement& s, const InstalledSkillRecord& r, std::string_view text) -> Status {
                        QV_CHECK(run_row(s, r.id, r.workspaceId, r.studentId, r.source, r.status, r.createdAt,
                                         r.updatedAt, text));
                        return {};
                      }));
  return {};
}

// One list of the answer: the snapshot member, its statement, and the record
// type its payloads are read as.
struct ListQuery {
  std::string_view member;
  std::string_view sql;
  Status (*append)(db::Statement& rows, std::string& out);
};

// Writes each row's payload again as a record of T, one row at a time, in the
// record's own form whatever was stored: copied in one pass when it reads,
// else decoded and written. The first payload that fails
// to decode ends the load with the reader's positioned text, and no later row
// is read.
template <class T>
Status append_records(db::Statement& rows, std::string& out) {
  bool first = true;
  while (QV_TRY(rows.step())) {
    if (!first) out += ',';
    first = false;
    const auto payload = rows.text_view(0);
    if (payload && json::copy_text<T>(*payload, out)) continue;
    const T record = payload ? QV_TRY(json::from_text<T>(*payload))
                             : QV_TRY(json::from_text<T>(QV_TRY(rows.row().get<std::string>(0))));
    json::append_text(out, record);
  }
  return {};
}

// In the order of ProductSnapshot's members after `workspace`.
constexpr ListQuery kLists[] = {
    {"tasks", "SELECT payload_json FROM tasks WHERE workspace_id = ? ORDER BY created_at",
     append_records<TaskRecord>},
    {"artifacts", "SELECT payload_json FROM artifacts WHERE workspace_id = ? ORDER BY created_at",
     append_records<ArtifactRecord>},
    {"conversations", "SELECT payload_json FROM conversations WHERE workspace_id = ? ORDER BY created_at",
     append_records<ConversationRecord>},
    {"messages", "SELECT payload_json FROM conversation_messages WHERE workspace_id = ? ORDER BY created_at",
     append_records<ConversationMessageRecord>},
    {"memoryObservations", "SELECT payload_json FROM memory_observations WHERE workspace_id = ? ORDER BY updated_at",
     append_records<MemoryObservationRecord>},
    {"stageReviews", "SELECT payload_json FROM stage_reviews WHERE workspace_id = ? ORDER BY period_end",
     append_records<StageReviewRecord>},
    {"scheduledTasks", "SELECT payload_json FROM scheduled_tasks WHERE workspace_id = ? ORDER BY created_at",
     append_records<ScheduledTaskRecord>},
    {"installedSkills", "SELECT payload_json FROM installed_skills WHERE workspace_id = ? ORDER BY created_at",
     append_records<InstalledSkillRecord>},
};

// The size of the last answer: a load reserves that much at once rather than
// growing a large answer step by step.
std::atomic<std::size_t> last_answer_size{0};

// A large answer lands in memory fresh from the system. Having it mapped in
// one call, in huge pages where the system allows them, costs far less than a
// page fault for every 4 KiB the load writes.
void map_ahead(std::string& out) {
  json::detail::advise_huge_pages(out);
  json::detail::advise_room(out, MADV_POPULATE_WRITE);
}

// Ends the read transaction of a load, also when the load fails midway.
class ReadTransaction {
 public:
  explicit ReadTransaction(db::Connection& c) : c_(c) {}
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  ~ReadTransaction() {
    if (c_.in_transaction()) (void)c_.execute("ROLLBACK");
  }
  Status begin() {
    QV_CHECK(c_.execute("BEGIN"));
    return {};
  }
  Status end() {
    QV_CHECK(c_.execute("COMMIT"));
    return {};
  }

 private:
  db::Connection& c_;
};

}  // namespace

Status write_product_snapshot(db::Pool& pool, const StoredProductSnapshot& snapshot, std::string_view persisted_at) {
  QV_CHECK(validate_product_snapshot(snapshot));
  std::lock_guard serialised(save_lock());
  db::Transaction tx = QV_TRY(pool.begin());
  QV_CHECK(write_rows(tx.connection(), snapshot, persisted_at));
  return tx.commit();
}

Result<std::string> read_product_state_text(db::Pool& pool) {
  db::PooledConnection c = QV_TRY(pool.acquire());
  ReadTransaction read(*c);
  QV_CHECK(read.begin());

  auto row = QV_TRY(c->fetch_optional("SELECT payload_json FROM workspaces ORDER BY updated_at DESC LIMIT 1"));
  if (!row) {
    QV_CHECK(read.end());
    return std::string("null");
  }
  const auto workspace = QV_TRY(json::from_text<WorkspaceRecord>(QV_TRY(row->get<std::string>(0))));

  std::string out;
  out.reserve(last_answer_size.load(std::memory_order_relaxed) + 4096);
  map_ahead(out);
  out += "{\"workspace\":";
  out += json::to_text(workspace);
  for (const auto& list : kLists) {
    out += ",\"";
    out += list.member;
    out += "\":[";
    db::Statement rows = QV_TRY(c->prepare(list.sql));
    QV_CHECK(rows.bind(1, workspace.id));
    QV_CHECK(list.append(rows, out));
    out += ']';
  }
  out += '}';
  QV_CHECK(read.end());
  last_answer_size.store(out.size(), std::memory_order_relaxed);
  return out;
}

}  // namespace quorvellin::snapshot
