// The recorder's main-window channel as a program of its own, for the companion's tests: it listens
// as the recorder does (platform/UpsChannel) in the program folder given, optionally as another user
// (with its own group, or the groups given), letting one group in, and under a descriptor limit,
// prints "listening" and then one line "<message> <wParam>" per message received, and ends after the
// first message.
//   recorder_stand_in <program folder> [--user <uid>] [--groups <gid>,<gid>...] [--ups-group <name>]
//                     [--descriptor-limit <n>]

#include "platform/system/UpsChannel.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

class PrintingTarget final : public sorvane::platform::IMessageTarget {
public:
    void postMessage(std::uint32_t message, std::intptr_t wParam, std::intptr_t) override {
        std::printf("%u %ld\n", message, static_cast<long>(wParam));
        std::fflush(stdout);
        QCoreApplication::exit(0);
    }
};

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 2)
        return 2;
    const std::string programFolder = argv[1];
    long user = -1;
    std::vector<gid_t> groups;
    std::string upsGroup;
    for (int i = 2; i + 1 < argc; i += 2) {
        const long value = std::strtol(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--user") == 0) {
            user = value;
        } else if (std::strcmp(argv[i], "--groups") == 0) {
            std::istringstream list(argv[i + 1]);
            for (std::string item; std::getline(list, item, ',');)
                groups.push_back(static_cast<gid_t>(std::stol(item)));
        } else if (std::strcmp(argv[i], "--ups-group") == 0) {
            upsGroup = argv[i + 1];
        } else if (std::strcmp(argv[i], "--descriptor-limit") == 0) {
            const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                std::perror("setrlimit");
                return 2;
            }
        }
    }
    if (user >= 0) {
        if (groups.empty())
            groups.push_back(static_cast<gid_t>(user));
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(static_cast<gid_t>(user)) != 0 ||
            ::setuid(static_cast<uid_t>(user)) != 0) {
            std::perror("setuid");
            return 2;
        }
    }
    QCoreApplication application(argc, argv);
    PrintingTarget target;
    sorvane::platform::WindowClassChannel channel(programFolder, "TSorvaneMain", target, {0x7E3}, {}, upsGroup);
    std::string error;
    if (channel.listen(&error) != sorvane::platform::WindowClassChannel::ListenResult::Listening) {
        std::printf("failed: %s\n", error.c_str());
        return 3;
    }
    std::printf("listening\n");
    std::fflush(stdout);
    return application.exec();
}
