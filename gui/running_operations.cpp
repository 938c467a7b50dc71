#include "running_operations.h"

namespace quendel::gui {

void RunningOperations::Add(const QString& name) { names_.append(name); }

void RunningOperations::Remove(const QString& name) { names_.removeOne(name); }

bool RunningOperations::IsEmpty() const { return names_.isEmpty(); }

QStringList RunningOperations::Names() const { return names_; }

} // namespace quendel::gui
