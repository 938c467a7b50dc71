#pragma once

#include <QString>
#include <QStringList>

namespace quendel::gui {

// The program-wide list of operations that change files on a disk (a shredding, a wipe of free
// space). A new one is refused while the list is not empty; each operation adds its name when
// it starts and removes it when it ends. The main window owns the one list.
class RunningOperations {
public:
    void Add(const QString& name) { names_.append(name); }
    // Removes one entry of that name.
    void Remove(const QString& name) { names_.removeOne(name); }
    bool IsEmpty() const { return names_.isEmpty(); }
    const QStringList& Names() const { return names_; }

private:
    QStringList names_;
};

} // namespace quendel::gui
