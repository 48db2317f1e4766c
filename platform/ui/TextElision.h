#pragma once
#include <QString>

class QFontMetrics;

namespace sorvane::platform {

// A path shown in a room too narrow for it: the file name stays whole while the folder part is
// elided in its middle ("/home/…/Audio/46386.5 id.rm"); only when the name alone does not fit is
// the name elided in its middle as well. `prefix` ("  REC ") stands before the path and is kept.
// A text without a "/" is elided in its middle like a file name.
QString ElideFolderFirst(const QString& prefix, const QString& path, const QFontMetrics& metrics, int width);

} // namespace sorvane::platform
