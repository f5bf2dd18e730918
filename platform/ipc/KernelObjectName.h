#pragma once
// Names of the kernel objects (shared memory, semaphores) that processes of
// the same user share. Every name lives in the user's own namespace, so two
// users on one machine never meet each other's objects.

#include <QByteArray>
#include <QString>

namespace tessivo::platform {

// "/pdftessivo-<uid>-<name>", or empty when name cannot be a kernel object
// name: empty, containing '/' or a NUL, or too long for the system.
QByteArray kernelObjectName(const QString& name);

} // namespace tessivo::platform
