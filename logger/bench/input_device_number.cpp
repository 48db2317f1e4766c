// Prints the number that Sorvane's settings file gives a recording device ("DeviceID"), found by
// its name in the same device list the program makes, for the program benchmark's settings.
//   logger_bench_input_device_number NAME      exit 1 when no recording device has that name
#include <cstdio>

#include "platform/audio/PortAudioInputDevices.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DEVICE-NAME\n", argv[0]);
    return 2;
  }
  const sorvane::platform::PortAudioInputDevices devices;
  const int number = devices.findByName(argv[1]);
  if (number < 0) {
    std::fprintf(stderr, "no recording device named %s\n", argv[1]);
    return 1;
  }
  std::printf("%d\n", number);
  return 0;
}
