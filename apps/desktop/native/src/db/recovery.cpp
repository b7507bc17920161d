/*
 * Runs both updates in one write transaction with one shared time stamp, so the runs left running
 * by an earlier process are either all closed or none are.
 */
#include "db/recovery.hpp"

#include "core/helpers.hpp"

namespace quorvellin::db {

Status recover_interrupted_model_runs(Pool& pool) {
  const std::string now = unix_millis_string();
  auto transaction = QV_TRY(pool.begin());
  // Consultations first: the second statement takes every row still running.
  QV_CHECK(transaction->execute(
      "UPDATE model_runs SET status = 'cancelled', error_code = 'specialist_interrupted', updated_at = ?\n"
      "WHERE status = 'running' AND id LIKE 'consult-%'",
      now));
  QV_CHECK(transaction->execute(
      "UPDATE model_runs SET status = 'interrupted', error_code = 'process_interrupted', updated_at = ?\n"
      "WHERE status = 'running'",
      now));
  return transaction.commit();
}

}  // namespace quorvellin::db
