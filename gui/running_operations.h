#pragma once

#include <QString>
#include <QStringList>

namespace quendel::gui {

// The operations of the Shred Files window under way (a shredding, a wipe of free space):
// while one runs, no other may start.
class RunningOperations {
public:
    void Add(const QString& name);
    void Remove(const QString& name);
    bool IsEmpty() const;
    QStringList Names() const;

private:
    QStringList names_;
};

} // namespace quendel::gui
