// The provider side of a dataset: what a data provider asks of a dataset it reads and resolves
// through, beyond the key and index questions TDataSet answers itself (PSGetKeyFields,
// PSGetIndexDefList). A dataset that offers more derives from TProviderSupport as well and overrides
// what it supports. The defaults describe a dataset that is no SQL engine: it runs no statement or
// command (both raise, so a provider never takes silence for success), quotes no identifier, keeps no
// transaction and applies no update itself.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/db/DataSet.h"

// The kind of a change handed to an update handler, and what the handler answers.
enum TUpdateKind { ukModify = 0, ukInsert = 1, ukDelete = 2 };
enum TUpdateAction { uaFail = 0, uaAbort = 1, uaSkip = 2, uaRetry = 3, uaApplied = 4 };
using TUpdateRecordEvent = std::function<void(TDataSet& DataSet, TUpdateKind Kind, TUpdateAction& Action)>;

namespace msg {
inline constexpr char16_t SNoStatements[] = u"The dataset runs no SQL statements";
}  // namespace msg

class TProviderSupport {
 public:
  virtual ~TProviderSupport() = default;

  // Runs ASQL with AParams (nil: none) and returns the rows it changed. With ResultSet the dataset that
  // ran the statement is handed back through it (one without such a dataset leaves it empty).
  virtual int PSRunStatement(const String& ASQL, const TParams* AParams, std::unique_ptr<TDataSet>* ResultSet);
  // Runs the dataset's own command (its SQL text) for its effect.
  virtual void PSRunCommand();
  virtual String PSGetIdentifierQuote() const { return String(); }
  virtual String PSGetUpdateTableName() { return String(); }
  virtual void PSAssignCommandText(const String& Text) { (void)Text; }
  virtual TParams* PSGetCommandParams() { return nullptr; }
  virtual void PSAssignParams(const TParams& AParams) { (void)AParams; }
  // The order the dataset shows its rows in, as a new definition (nil: no particular order).
  virtual std::unique_ptr<TIndexDef> PSGetOrderIndexDef() { return nullptr; }
  virtual bool PSIsSQLEngine() const { return false; }
  virtual bool PSSupportsSQL() const { return false; }
  virtual bool PSInsideTransaction() const { return false; }
  virtual void PSBeginTransaction() {}
  virtual void PSFinishTransaction(bool Commit) { (void)Commit; }
  // Back to the state a provider expects before it reads (nothing kept by default).
  virtual void PSResetState() {}
  // Extra attributes the provider stores beside the rows (name, value); none by default.
  virtual void PSCollectAttributes(std::vector<std::pair<String, Variant>>& Attributes) { (void)Attributes; }
  // The error a provider reports for a failed update: E's message as a database error.
  virtual EDatabaseError PSMakeUpdateError(const Exception& E) { return EDatabaseError(E.Message()); }
  // Applies one change of Delta itself; False leaves it to the provider.
  virtual bool PSApplyRecordUpdate(TUpdateKind UpdateKind, TDataSet* Delta) {
    (void)UpdateKind;
    (void)Delta;
    return false;
  }
};
