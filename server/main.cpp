// tobrin-sync-server: the local sync server.
//
//   tobrin-sync-server --data DIR [--port N] [--trusted-proxy ADDR]
//                                                     serve on 127.0.0.1:N (default 47680; 0: a free port);
//                                                     ADDR: the reverse proxy in front, whose
//                                                     X-Forwarded-For names the clients (off by default)
//   tobrin-sync-server --data DIR registration-code   a one-time code for registering a new organisation
//   tobrin-sync-server --data DIR invite ORG [--manager] [--url BASE | --port N]
//                                                     an invitation to ORG (id, INN or name) and its link:
//                                                     to BASE, else to 127.0.0.1:N, else to the address the
//                                                     server of DIR last served on, else to the default port
//   tobrin-sync-server --data DIR approve EMAIL ORG   accepts a waiting request to join ORG
//   tobrin-sync-server --data DIR list                organisations, members and waiting requests
//
// While serving it prints "listening http://127.0.0.1:PORT" once bound (and keeps that address in
// DIR/serving-address for the console's links), one line per request on stderr (method, route, status,
// time; never headers or bodies), and ends on SIGTERM or SIGINT with status 0.
#include <arpa/inet.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "server_store.h"
#include "sync_server.h"

namespace {

int usage() {
    std::cerr << "usage: tobrin-sync-server --data DIR [--port N] [--trusted-proxy ADDR]\n"
                 "       tobrin-sync-server --data DIR registration-code\n"
                 "       tobrin-sync-server --data DIR invite ORG [--manager] [--url BASE | --port N]\n"
                 "       tobrin-sync-server --data DIR approve EMAIL ORG\n"
                 "       tobrin-sync-server --data DIR list\n";
    return 64;
}

const char* const kServingAddressFile = "serving-address";

std::string localAddress(int port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

// Keeps the address the server serves on beside its data, written whole under a temporary name.
void keepServingAddress(const std::string& dataDir, int port) {
    const std::filesystem::path target = std::filesystem::path(dataDir) / kServingAddressFile;
    const std::filesystem::path temporary = target.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << localAddress(port) << '\n';
        if (!out.flush()) {
            return;  // the links then name the default address, as before a first start
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, target, error);
}

// The address the server of `dataDir` last served on, when its file holds one (a line of at most 100
// characters "http://127.0.0.1:PORT"); else none.
std::string servingAddress(const std::string& dataDir) {
    std::ifstream in(std::filesystem::path(dataDir) / kServingAddressFile);
    char buffer[101] = {};
    in.read(buffer, sizeof(buffer) - 1);
    std::string text(buffer, static_cast<std::size_t>(in.gcount()));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    const std::string prefix = "http://127.0.0.1:";
    if (text.size() <= prefix.size() || text.size() > prefix.size() + 5 || text.compare(0, prefix.size(), prefix) != 0) {
        return {};
    }
    int port = 0;
    for (std::size_t i = prefix.size(); i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return {};
        }
        port = port * 10 + (text[i] - '0');
    }
    return port >= 1 && port <= 65535 ? localAddress(port) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    using tobrin::server::SyncServer;
    std::string dataDir;
    constexpr int kDefaultPort = 47680;
    int port = kDefaultPort;
    bool portGiven = false;
    std::string trustedProxy;
    bool manager = false;
    std::string inviteBase;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--data" && i + 1 < argc) {
            dataDir = argv[++i];
        } else if (argument == "--port" && i + 1 < argc) {
            try {
                port = std::stoi(argv[++i]);
            } catch (const std::exception&) {
                return usage();
            }
            if (port < 0 || port > 65535) {
                return usage();
            }
            portGiven = true;
        } else if (argument == "--trusted-proxy" && i + 1 < argc) {
            trustedProxy = argv[++i];
            unsigned char address[16] = {};
            if (::inet_pton(AF_INET, trustedProxy.c_str(), address) != 1 &&
                ::inet_pton(AF_INET6, trustedProxy.c_str(), address) != 1) {
                return usage();
            }
        } else if (argument == "--manager") {
            manager = true;
        } else if (argument == "--url" && i + 1 < argc) {
            inviteBase = argv[++i];
        } else if (!argument.empty() && argument[0] == '-') {
            return usage();
        } else {
            words.push_back(argument);
        }
    }
    if (dataDir.empty()) {
        return usage();
    }

    try {
        if (!words.empty()) {
            tobrin::server::ServerStore store(dataDir, 120000);
            const std::string& command = words[0];
            if (command == "registration-code" && words.size() == 1) {
                std::cout << store.createRegistrationCode() << std::endl;
            } else if (command == "invite" && words.size() == 2) {
                // The link leads to this server: where it is told to, else where it serves.
                if (inviteBase.empty() && portGiven && port > 0) {
                    inviteBase = localAddress(port);
                }
                if (inviteBase.empty()) {
                    inviteBase = servingAddress(dataDir);
                }
                if (inviteBase.empty()) {
                    inviteBase = localAddress(kDefaultPort);
                }
                const std::string code = store.createInvite(words[1], manager);
                std::cout << "code: " << code << "\nlink: " << inviteBase << "/join?invite=" << code
                          << std::endl;
            } else if (command == "approve" && words.size() == 3) {
                store.approveMembership(words[1], words[2]);
                std::cout << "approved " << words[1] << std::endl;
            } else if (command == "list" && words.size() == 1) {
                std::cout << store.listing() << std::flush;
            } else {
                return usage();
            }
            return 0;
        }

        // Signals are taken by sigwait below, so every thread starts with them blocked.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGINT);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);

        tobrin::server::tuneMemoryForServing();
        SyncServer::Options options;
        options.dataDir = dataDir;
        options.port = port;
        options.trustedProxy = trustedProxy;
        options.log = [](const std::string& line) { std::cerr << line << std::endl; };
        SyncServer server(options);
        const int bound = server.start();
        keepServingAddress(dataDir, bound);
        std::cout << "listening " << localAddress(bound) << std::endl;

        int received = 0;
        sigwait(&signals, &received);
        server.stop();
        return 0;
    } catch (const tobrin::server::ApiError& error) {
        std::cerr << "tobrin-sync-server: " << error.detail() << std::endl;
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "tobrin-sync-server: " << error.what() << std::endl;
        return 1;
    }
}
