#pragma once
#include <string>

namespace sorvane::platform {

enum class NoticeIcon { None, Information, Warning, Error };

// Message boxes as the logic sees them. Texts keep their "\r" line breaks; the window layer turns them
// into line breaks and shows them as plain text, never rich text. showMessage may be called from any
// thread and never blocks a worker: off the main thread the box is posted to the main thread and the
// caller goes on at once. The logic links no widgets; the application supplies the Qt implementation
// and tests a recording fake.
class IUserNotices {
public:
    virtual ~IUserNotices() = default;
    virtual void showMessage(const std::string& caption, const std::string& text, NoticeIcon icon) = 0;
};

} // namespace sorvane::platform
