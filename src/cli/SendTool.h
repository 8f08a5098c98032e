#pragma once

#include <QByteArrayList>
#include <QProcessEnvironment>

class QIODevice;
class QTextStream;

// parcelwick-send from its arguments (without the program name) to its exit code: help and
// version go to out, every failure is one line on err.
[[nodiscard]] int runSendTool(const QByteArrayList &arguments, QIODevice &input, QTextStream &out, QTextStream &err,
                              const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
