// Helper of bench/long_requests.sh.
//
//   long_request_tool cheap <port> <connections> <interval ms> <seconds>
//     keep-alive connections that each send "GET /api/env/?kxlo-api1" every
//     <interval ms> for <seconds>; prints the worst latency of each
//     connection, summed up: the median and the largest worst, and how many
//     connections had a worst above 0.1 s.
//   long_request_tool repeat <port> <connections> <seconds> <request file>
//     connections that each send the raw request of the file, again and
//     again, for <seconds> (a request that takes longer is waited for);
//     prints the replies by status and the longest.
//   long_request_tool slow-remote <port file> <delay s>
//     a web service on a free loopback port (written to the file) that
//     answers each request after <delay s>; runs until killed.
//   long_request_tool hold-lock <database> <seconds>
//     holds the database's write lock (BEGIN IMMEDIATE) for <seconds>.
//   long_request_tool device-post <file>
//     writes a base unit's settings post (it registers the unit: a write
//     transaction) as a raw request to the file.
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HttpLodes/tests/http_client.h"
#include "LdxKestrel/testing/kestrel_requests.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int Cheap(uint16_t port, int connections, int interval_ms, int seconds) {
  const std::string request = httplodes_test::MakeRequest("GET", "/api/env/?kxlo-api1");
  std::vector<double> worst(connections, 0);
  std::atomic<long> requests{0}, failed{0};
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      try {
        httplodes_test::HttpClient client(port, 120000);
        // Spread over the interval, as independent clients are.
        auto next = Clock::now() + std::chrono::milliseconds(interval_ms * c / connections);
        while (next < end) {
          std::this_thread::sleep_until(next);
          const auto start = Clock::now();
          if (client.Exchange(request).status != 200) ++failed;
          worst[c] = std::max(worst[c], Seconds(Clock::now() - start));
          ++requests;
          next += std::chrono::milliseconds(interval_ms);
          if (next < Clock::now()) next = Clock::now();
        }
      } catch (const std::exception&) {
        ++failed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<double> sorted = worst;
  std::sort(sorted.begin(), sorted.end());
  const long over = std::count_if(sorted.begin(), sorted.end(), [](double w) { return w > 0.1; });
  std::printf(
      "cheap requests: %ld on %d connections (%ld failed); worst per connection: median %.3f s, "
      "largest %.3f s; connections whose worst passed 0.1 s: %ld\n",
      requests.load(), connections, failed.load(), sorted[sorted.size() / 2], sorted.back(), over);
  return 0;
}

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

int Repeat(uint16_t port, int connections, int seconds, const char* file) {
  const std::string request = ReadFile(file);
  std::mutex mu;
  std::map<int, int> statuses;
  double longest = 0;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&] {
      try {
        httplodes_test::HttpClient client(port, 300000);
        while (Clock::now() < end) {
          const auto start = Clock::now();
          const int status = client.Exchange(request).status;
          std::lock_guard<std::mutex> lock(mu);
          ++statuses[status];
          longest = std::max(longest, Seconds(Clock::now() - start));
        }
      } catch (const std::exception&) {
        std::lock_guard<std::mutex> lock(mu);
        ++statuses[0];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::printf("long requests on %d connections:", connections);
  for (const auto& [status, count] : statuses) std::printf(" %d x %d", count, status);
  std::printf(" (0: no reply); longest %.1f s\n", longest);
  return 0;
}

int SlowRemote(const char* port_file, int delay_s) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 128) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("slow-remote");
    return 1;
  }
  std::ofstream(std::string(port_file) + ".tmp") << ntohs(address.sin_port) << "\n";
  std::rename((std::string(port_file) + ".tmp").c_str(), port_file);
  for (;;) {
    const int connection = accept(listener, nullptr, nullptr);
    if (connection < 0) continue;
    std::thread([connection, delay_s] {
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(connection, buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
      }
      std::this_thread::sleep_for(std::chrono::seconds(delay_s));
      const std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n"
          "Connection: close\r\n\r\nslow";
      (void)!write(connection, reply.data(), reply.size());
      close(connection);
    }).detach();
  }
}

int HoldLock(const char* path, int seconds) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path, &db) != SQLITE_OK) return 1;
  sqlite3_busy_timeout(db, 60000);
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "hold-lock: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return 0;
}

int DevicePost(const char* file) {
  settings_testing::SettingsSpec spec = kestrel_testing::RecordingSpec();
  spec.name = "Bench";
  spec.groups = {{"G1", {settings_testing::PipitA(settings_testing::SerialOf(64, 0x100u), "u")}}};
  kestrel_testing::KestrelRequest request = kestrel_testing::SettingsPost(spec, 3, 5);
  request.serial = settings_testing::SerialOf(44, 0x100u);
  std::ofstream(file, std::ios::binary) << request.http();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "cheap" && argc == 6) {
    return Cheap(static_cast<uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]),
                 std::atoi(argv[4]), std::atoi(argv[5]));
  }
  if (command == "repeat" && argc == 6) {
    return Repeat(static_cast<uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]),
                  std::atoi(argv[4]), argv[5]);
  }
  if (command == "slow-remote" && argc == 4) return SlowRemote(argv[2], std::atoi(argv[3]));
  if (command == "hold-lock" && argc == 4) return HoldLock(argv[2], std::atoi(argv[3]));
  if (command == "device-post" && argc == 3) return DevicePost(argv[2]);
  std::fprintf(stderr,
               "usage: long_request_tool cheap PORT CONNECTIONS INTERVAL_MS SECONDS\n"
               "       long_request_tool repeat PORT CONNECTIONS SECONDS REQUEST_FILE\n"
               "       long_request_tool slow-remote PORT_FILE DELAY_S\n"
               "       long_request_tool hold-lock DATABASE SECONDS\n"
               "       long_request_tool device-post FILE\n");
  return 2;
}
