#include "logger/UnavailableRecorder.h"

#include <stdexcept>

namespace sorvane {

bool TUnavailableRecorder::Initialise() { throw std::runtime_error(message_); }

bool TUnavailableRecorder::StartFile(unsigned, const std::string&) { throw std::runtime_error(message_); }

void TUnavailableRecorder::ShowSettingsDialog(bool) { throw std::runtime_error(message_); }

} // namespace sorvane
