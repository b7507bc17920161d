/*
 * Stores evidence bytes under a student's inbox folder and records the import in the database.
 * publish_evidence_file opens the student folder by path, then the inbox and label folders one
 * level at a time through open_child_folder. It asks existing_entry what the final name holds, and
 * only when that name is missing does it call publish_new. publish_new writes a temporary file and
 * hard-links it to the final name. existing_entry tells a replay from a mismatch by re-reading the
 * stored bytes and comparing their SHA-256 with the given digest.
 */
#include "evidence/publish.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include <fmt/format.h>

#include "core/helpers.hpp"
#include "db/pool.hpp"
#include "evidence/bounded_file.hpp"
#include "workspace/folders.hpp"

namespace quorvellin::evidence {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMismatch = "stored evidence checksum mismatch";

// Creates `name` below `parent` when missing and opens it, never through a link.
Result<UniqueFd> open_child_folder(int parent, const std::string& name) {
  // EEXIST is accepted so an existing entry is reused; whether that entry is a folder or a link is
  // settled by the openat below.
  if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return fail(system_error_text(errno));
  UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    const int error = errno;
    struct stat entry {};
    // O_NOFOLLOW makes opening a link fail, usually with ELOOP; the fstatat check also catches
    // other error codes, so a link always gets the workspace text rather than the system's.
    if (error == ELOOP || (::fstatat(parent, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode))) {
      return fail("目录路径超出学习空间");
    }
    return fail(system_error_text(error));
  }
  return fd;
}

enum class Existing { Missing, Same };

// What the folder holds under `name`: nothing, or exactly `content`.
Result<Existing> existing_entry(int folder, const std::string& name, std::size_t size, std::string_view digest) {
  // One byte more than the content is enough to tell a longer file apart.
  auto stored = read_bounded_at(folder, name, size, false);
  // Content of the same length but with other bytes fails here, because the digest is compared
  // rather than the size.
  if (stored) {
    if (sha256_hex(*stored) != digest) return fail(std::string(kMismatch));
    return Existing::Same;
  }
  // A non-regular entry, or one longer than the content, is a mismatch. Only ENOENT means Missing,
  // and any other system error passes its text on.
  switch (stored.error().problem) {
    case ReadProblem::NotRegular:
    case ReadProblem::TooLarge:
      return fail(std::string(kMismatch));
    case ReadProblem::System:
      if (stored.error().error == ENOENT) return Existing::Missing;
      break;
  }
  return fail(std::move(stored.error().text));
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    // Short writes resume from where they stopped, and EINTR retries the same call, so every byte
    // is written or an error is returned.
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

std::string temporary_name() {
  // There is one generator per thread, seeded once, so concurrent imports never share its state.
  // The leading dot keeps names like ".evidence-00000000deadbeef.tmp" out of ordinary listings.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format(".evidence-{:016x}.tmp", random());
}

// Removes the temporary file on every path out.
class TemporaryEntry {
 public:
  TemporaryEntry(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
  // This also runs after a successful linkat: the final name is a second link to the same data, so
  // only the temporary name goes away.
  ~TemporaryEntry() { ::unlinkat(folder_, name_.c_str(), 0); }
  TemporaryEntry(const TemporaryEntry&) = delete;
  TemporaryEntry& operator=(const TemporaryEntry&) = delete;
  const std::string& name() const { return name_; }

 private:
  int folder_;
  std::string name_;
};

Status publish_new(int folder, const std::string& name, std::string_view content, std::string_view digest) {
  std::string temporary = temporary_name();
  UniqueFd file;
  // O_EXCL refuses a name that already exists. Up to eight fresh names are tried on EEXIST, and
  // any other error stops the loop at once.
  for (int attempt = 0; attempt < 8; ++attempt) {
    file = UniqueFd(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.get() >= 0 || errno != EEXIST) break;
    temporary = temporary_name();
  }
  if (file.get() < 0) return fail(system_error_text(errno));
  const TemporaryEntry cleanup(folder, temporary);
  QV_CHECK(write_all(file.get(), content));
  // The data is flushed before linking, so the final name never points at bytes that are not yet
  // on disk.
  if (::fsync(file.get()) != 0) return fail(system_error_text(errno));
  // release passes the descriptor to close, so a close failure is reported instead of being lost
  // in UniqueFd's destructor.
  if (::close(file.release()) != 0) return fail(system_error_text(errno));
  // linkat never replaces an existing name, so of two imports racing for one name, one links and
  // the other gets EEXIST.
  if (::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) != 0) {
    if (errno != EEXIST) return fail(system_error_text(errno));
    // Another import published the name first: it must hold the same bytes.
    const Existing other = QV_TRY(existing_entry(folder, name, content.size(), digest));
    // The name existed at linkat but is gone at the check; this case reports the EEXIST text.
    if (other == Existing::Missing) return fail(system_error_text(EEXIST));
    return {};
  }
  // The new name itself is made durable with its folder.
  ::fsync(folder);
  return {};
}

}  // namespace

// The workspace and student scope the id, so the same content for two students gives two ids; 24
// hex digits keep 96 bits of the hash.
std::string evidence_id(std::string_view workspace_id, std::string_view student_id, std::string_view digest) {
  const std::string scoped = fmt::format("{}\n{}\n{}", workspace_id, student_id, digest);
  return "evidence-" + sha256_hex(scoped).substr(0, 24);
}

std::string content_ref(std::string_view digest) { return fmt::format("sha256-{}", digest); }

Result<PublishedEvidence> publish_evidence_file(const fs::path& student_folder, std::string_view label,
                                                std::string_view content, std::string_view digest,
                                                std::string_view extension) {
  // The label is cleaned first, so a rejected label fails before any folder is created.
  const std::string clean_label = QV_TRY(workspace::student_directory_name(label));
  QV_CHECK(workspace::create_folder(student_folder));
  const UniqueFd student(::open(student_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (student.get() < 0) return fail(system_error_text(errno));
  const UniqueFd inbox = QV_TRY(open_child_folder(student.get(), std::string(kInboxFolder)));
  const UniqueFd folder = QV_TRY(open_child_folder(inbox.get(), clean_label));

  const std::string name = fmt::format("{}.{}", digest, extension);
  // A Same entry skips writing, so importing identical content again returns the same paths.
  if (QV_TRY(existing_entry(folder.get(), name, content.size(), digest)) == Existing::Missing) {
    QV_CHECK(publish_new(folder.get(), name, content, digest));
  }
  // For digest "ab12" and extension "pdf", relative_path is "00_收件箱/<clean label>/ab12.pdf".
  return PublishedEvidence{student_folder / kInboxFolder / clean_label / name,
                           fmt::format("{}/{}/{}", kInboxFolder, clean_label, name)};
}

Status record_evidence_import(db::Pool& pool, const EvidenceImportRow& row) {
  QV_CHECK(pool.execute(
      "INSERT OR IGNORE INTO evidence_imports\n"
      "         (id, workspace_id, student_id, display_name, media_type, sha256, byte_length, stored_rel_path, "
      "imported_at)\n"
      "         VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      row.id, row.workspace_id, row.student_id, row.display_name, row.media_type, row.sha256, row.byte_length,
      row.stored_rel_path, row.imported_at));
  return {};
}

Status check_evidence_scope(db::Pool& pool, std::string_view workspace_id, std::string_view student_id) {
  const auto row = QV_TRY(pool.fetch_one("SELECT COUNT(*) FROM students WHERE id = ? AND workspace_id = ?",
                                         student_id, workspace_id));
  // The count must be exactly 1: zero means the student is absent or belongs to another workspace.
  if (QV_TRY(row.get<std::int64_t>(0)) != 1) return fail("evidence import scope does not exist");
  return {};
}

}  // namespace quorvellin::evidence
