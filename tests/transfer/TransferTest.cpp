#include "platform/FileManager.h"
#include "platform/NotificationCenter.h"
#include "platform/UrlRequest.h"
#include "support/CapturedLog.h"
#include "support/ScratchFolder.h"
#include "support/WaitUntil.h"
#include "transfer/CurlMessage.h"
#include "transfer/CurlWrapper.h"
#include "transfer/Server.h"

#include <QTcpServer>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <thread>
#include <tuple>

namespace {

constexpr std::int64_t kAll = 100'000, kHalf = 40'000;

/// Kind, status and quantity.
using Fields = std::tuple<int, int, std::int64_t>;

/// What one operation returned, posted and logged.
struct Outcome {
    int result = 0;
    std::vector<Fields> records;
    std::int64_t token = 0;
    std::int64_t bytes = 0; ///< the sum of the data records
    std::string log;
};

/// Called at each record with the outcome so far.
using Reaction = std::function<void(const Outcome&)>;

double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Outcome run(const std::function<int()>& operation, const Reaction& reaction = nullptr) {
    Outcome outcome;
    double earlier = now();
    const CapturedLog log;
    const std::thread::id caller = std::this_thread::get_id();
    const auto handle = [&](const void* object) {
        const auto& record = *static_cast<const CurlMessage*>(object);
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_GE(record.timestamp(), std::exchange(earlier, record.timestamp()));
        if (outcome.records.empty()) {
            outcome.token = record.identifier();
        }
        EXPECT_EQ(record.identifier(), outcome.token) << "one transfer, one token";
        outcome.records.emplace_back(record.itype(), record.status(), record.iMessage());
        outcome.bytes += record.itype() == CurlMessageTypeData ? record.iMessage() : 0;
        if (reaction) {
            reaction(outcome);
        }
    };
    auto* const observer = NotificationCenter::defaultCenter().addObserver("CurlCallbackMessage", handle);
    outcome.result = operation();
    NotificationCenter::defaultCenter().removeObserver(observer);
    EXPECT_LE(earlier, now());
    outcome.log = log.text();
    return outcome;
}

Outcome probe(const std::string& url) {
    return run([&] { return CurlWrapper::SyncHead(url); });
}

Outcome download(const std::string& url, const std::string& path, std::int64_t offset,
                 const Reaction& reaction = nullptr) {
    return run([&] { return CurlWrapper::SyncDownloadToFile(url, path, offset); }, reaction);
}

const Fields kStarted{CurlMessageTypeStarted, 0, -1}, kFinished{CurlMessageTypeFinished, 0, 0},
    kStopped{CurlMessageTypeData, 0, 0}, kFailed{CurlMessageTypeData, -1, 0};

/// Checks the records of a body transfer: started, a data record for each block written, and the ending.
void expectBodyTransfer(const Outcome& outcome, const Fields& ending, int result) {
    EXPECT_EQ(outcome.result, result);
    EXPECT_TRUE(outcome.token != 0 && outcome.token != -1) << outcome.token;
    ASSERT_GE(outcome.records.size(), 2U);
    EXPECT_EQ(outcome.records.front(), kStarted);
    EXPECT_EQ(outcome.records.back(), ending);
    EXPECT_TRUE(std::all_of(outcome.records.begin() + 1, outcome.records.end() - 1, [](const Fields& record) {
        return record == Fields(CurlMessageTypeData, 0, std::get<2>(record)) && std::get<2>(record) > 0;
    }));
    const std::string line = "SyncDownload Return Code:" + std::to_string(result) + "\n";
    EXPECT_NE(outcome.log.find(line), std::string::npos) << outcome.log;
}

class Transfer : public testing::Test {
  protected:
    Transfer() {
        setenv("no_proxy", "*", 1); // ignores proxies that the machine is set up for
        CurlWrapper::SyncStop(0);
        std::generate(document_.begin(), document_.end(), std::mt19937()); // so that any cut or shift shows
    }

    void holdBytes(std::int64_t count) {
        std::ofstream(path_, std::ios::binary) << document_.substr(0, count);
    }
    [[nodiscard]] std::string file() const { return readFile(path_).value(); }

    std::string document_ = std::string(kAll, '\0');
    const ScratchFolder folder_;
    const std::string path_ = folder_.path() + "/Pellomar.tmp";
};

std::ptrdiff_t openFiles() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
}

TEST_F(Transfer, ProbeTellsTheLengthOrWhatIsWrong) {
    const Fields missing{CurlMessageTypeProbeFailed, -1, 0};
    const auto length = [](std::int64_t bytes) { return Fields{CurlMessageTypeLength, 0, bytes}; };
    const auto error = [](int code) { return Fields{CurlMessageTypeProbeFailed, code, 0}; };
    const struct {
        const char* answer;
        Fields record;
    } rows[] = {{"", length(kAll)},
                {"status=404 body=8", length(8)},
                {"redirect=http://127.0.0.1:1/", length(kAll)},
                {"length=5000000000", length(5'000'000'000)},
                {"length=9223372036854775807", length(INT64_MAX)},
                {"length=0", length(0)},
                {"length=None", missing},
                {"head=0", error(CURLE_GOT_NOTHING)},
                {"arrival=refuse", error(CURLE_COULDNT_CONNECT)}};
    for (const auto& [answer, record] : rows) {
        SCOPED_TRACE(answer);
        const std::ptrdiff_t before = openFiles();
        {
            Server server(document_, {answer});
            const CapturedLog output(STDOUT_FILENO);
            const Outcome outcome = probe(server.url() + "/包");
            EXPECT_EQ(outcome.records, std::vector{record});
            EXPECT_EQ(outcome.token, -1);
            EXPECT_EQ(outcome.result, std::get<1>(record));
            EXPECT_EQ(outcome.log.find("Target File does not exists\n") != std::string::npos,
                      record == missing);
            if (std::get<0>(record) == CurlMessageTypeLength) {
                EXPECT_EQ(server.request(), "HEAD /soft/Pellomar.pkg/%e5%8c%85 -");
                EXPECT_EQ(output.count("Content-Length: "), 1) << "the headers go to standard output";
            }
        }
        // The handle, and its connection, is left unreleased when the length is unknown, and only then.
        EXPECT_EQ(openFiles() > before, record == missing);
    }
    EXPECT_EQ(probe("").records, std::vector{error(CURLE_URL_MALFORMAT)});
    EXPECT_EQ(probe("http://nowhere.invalid/").records, std::vector{error(CURLE_COULDNT_RESOLVE_HOST)});
}

TEST_F(Transfer, BodyIsAppendedFromTheOffset) {
    const struct {
        const char* answer;
        std::int64_t offset;
        std::int64_t bytes; ///< added to the file
        int result;
    } rows[] = {{"", 0, kAll, CURLE_OK},
                {"", kHalf, kAll - kHalf, CURLE_OK},
                {"length=None", 0, kAll, CURLE_OK},
                {"status=404 body=8", 0, 8, CURLE_OK},
                {"head=0", 0, 0, CURLE_GOT_NOTHING},
                {"head=0 ending=reset", 0, 0, CURLE_RECV_ERROR},
                {"cut=40000", 0, kHalf, CURLE_PARTIAL_FILE},
                {"cut=-1", kHalf, kAll - kHalf - 1, CURLE_PARTIAL_FILE},
                {"range=ignore", kHalf, 0, CURLE_RANGE_ERROR},
                {"range=shift", kHalf, 0, CURLE_RANGE_ERROR},
                {"status=404 body=8", kHalf, 0, CURLE_RANGE_ERROR}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.answer) + " at " + std::to_string(row.offset));
        Server server(document_, {row.answer});
        holdBytes(row.offset);
        const Outcome outcome = download(server.url(), path_, row.offset);
        expectBodyTransfer(outcome, row.result == CURLE_OK ? kFinished : kFailed, row.result);
        EXPECT_EQ(outcome.bytes, row.bytes);
        EXPECT_TRUE(file() == document_.substr(0, row.offset + row.bytes));
        EXPECT_EQ(server.request(),
                  "GET /soft/Pellomar.pkg " + (row.offset == 0 ? "-" : std::to_string(row.offset)));
        EXPECT_EQ(outcome.log.find(", Connection reset") != std::string::npos,
                  row.result == CURLE_RECV_ERROR);
    }
    // The offset is the caller's, not the file's size.
    Server server(document_);
    holdBytes(kHalf);
    expectBodyTransfer(download(server.url(), path_, 0), kFinished, CURLE_OK);
    EXPECT_TRUE(file() == document_.substr(0, kHalf) + document_);
}

TEST_F(Transfer, GoesOnWhereNginxWasInterrupted) {
    QTcpServer free;
    ASSERT_TRUE(free.listen(QHostAddress::LocalHost));
    const std::string address = "127.0.0.1:" + std::to_string(free.serverPort());
    free.close();
    std::filesystem::create_directory(folder_.path() + "/soft");
    std::ofstream(folder_.path() + "/soft/包 1", std::ios::binary) << document_;
    const std::string serve = std::string(SERVE) + " ";
    ASSERT_EQ(std::system((serve + "--background --rate 0 --listen " + address + " " + folder_.path() + " " +
                           folder_.path() + "/nginx >&2")
                              .c_str()),
              0);
    const std::string url = "http://" + address + "/soft/包%201";
    {
        const CapturedLog headers(STDOUT_FILENO);
        EXPECT_EQ(probe(url).records, std::vector{Fields(CurlMessageTypeLength, 0, kAll)});
    }
    const auto stopAtOnce = [](const Outcome& soFar) { CurlWrapper::SyncStop(soFar.bytes); };
    const Outcome first = download(url, path_, 0, stopAtOnce);
    expectBodyTransfer(first, kStopped, CURLE_WRITE_ERROR);
    EXPECT_LT(first.bytes, kAll);
    CurlWrapper::SyncStop(0);
    expectBodyTransfer(download(url, path_, first.bytes), kFinished, CURLE_OK);
    EXPECT_TRUE(file() == document_);
    EXPECT_EQ(std::system((serve + "--stop " + folder_.path() + "/nginx >&2").c_str()), 0);
}

TEST_F(Transfer, StopByAnyIdentifierHidesAFailureAndNeverASuccess) {
    for (const std::int64_t identifier : {1LL, -1LL, 1LL << 32}) {
        SCOPED_TRACE(identifier);
        Server server(document_, {"head=0", "cut=40000 ending=stall", ""});
        CurlWrapper::SyncStop(identifier);
        expectBodyTransfer(download(server.url(), path_, 0), kStopped, CURLE_GOT_NOTHING);

        // A stalled transfer ends with the next block, not with the stop.
        CurlWrapper::SyncStop(0);
        holdBytes(0);
        const auto stopInTheStall = [&](const Outcome& soFar) {
            if (soFar.bytes == kHalf && soFar.records.back() != kStopped) {
                CurlWrapper::SyncStop(identifier);
                server.release();
            }
        };
        const Outcome stopped = download(server.url(), path_, 0, stopInTheStall);
        expectBodyTransfer(stopped, kStopped, CURLE_WRITE_ERROR);
        EXPECT_TRUE(file() == document_.substr(0, kHalf));

        const auto stopAtTheEnd = [&](const Outcome& soFar) {
            CurlWrapper::SyncStop(soFar.bytes == kAll ? identifier : 0);
        };
        expectBodyTransfer(download(server.url(), path_, 0, stopAtTheEnd), kFinished, CURLE_OK);
    }
}

TEST_F(Transfer, CountsWhatReachedTheDiskAndNothingElse) {
    std::signal(SIGXFSZ, SIG_IGN);
    constexpr std::int64_t kRoom = 1501; // less than the size of a stream's buffer
    rlimit before{};
    const rlimit small{kRoom, RLIM_INFINITY};
    for (const std::int64_t held : {std::int64_t{0}, kRoom}) {
        Server server(document_, {"body=2000"});
        holdBytes(held);
        ASSERT_EQ(prlimit(0, RLIMIT_FSIZE, &small, &before), 0);
        const Outcome outcome = download(server.url(), path_, held);
        ASSERT_EQ(prlimit(0, RLIMIT_FSIZE, &before, nullptr), 0);
        expectBodyTransfer(outcome, kFailed, CURLE_WRITE_ERROR);
        EXPECT_EQ(outcome.bytes, kRoom - held);
        EXPECT_TRUE(file() == document_.substr(0, kRoom));
    }
    const Outcome unopened = download("http://127.0.0.1:1/", folder_.path(), 0);
    EXPECT_EQ(unopened.records, std::vector{kFailed});
    EXPECT_EQ(unopened.result, CURLE_WRITE_ERROR);
    EXPECT_TRUE(unopened.token != 0 && unopened.token != -1);
}

TEST_F(Transfer, LogsNoPasswordOfAProxy) {
    setenv("no_proxy", "", 1);
    for (const char* proxy : {"http://visitor:secret@127.0.0.1:1", "http://visitor:secret/@127.0.0.1:1"}) {
        setenv("http_proxy", proxy, 1);
        const Outcome outcome = probe("http://127.0.0.1/");
        const std::string log = outcome.log + download("http://127.0.0.1/", path_, 0).log;
        EXPECT_NE(outcome.result, CURLE_OK);
        EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    }
    unsetenv("http_proxy");
}

using ConnectTimeout = Transfer;

/// Sets the clock that libfaketime shows, so that no test need wait for so many seconds.
void setClock(int seconds) {
    const char* const clock = std::getenv("FAKETIME_TIMESTAMP_FILE");
    ASSERT_NE(clock, nullptr) << "run by ctest";
    std::ofstream(clock) << "+" << seconds << "s";
}

bool becomesConnecting(const Server& server) {
    char remote[32];
    snprintf(remote, sizeof remote, "0100007F:%04X 02", std::stoi(server.port())); // SYN sent
    return waitUntil([&] { return readFile("/proc/net/tcp").value().find(remote) != std::string::npos; });
}

TEST_F(ConnectTimeout, IsThirtySeconds) {
    setClock(0);
    Server server(document_, {"arrival=hole"});
    std::atomic<int> result{-1};
    std::thread worker([&] { result = download(server.url(), path_, 0).result; });
    EXPECT_TRUE(becomesConnecting(server));
    setClock(31);
    EXPECT_TRUE(waitUntil([&] { return result != -1; }));
    server.release();
    worker.join();
    EXPECT_EQ(result, CURLE_OPERATION_TIMEDOUT);
}

TEST_F(ConnectTimeout, IsNotPartOfTheTimeForAReply) {
    setClock(0);
    Server slow(document_, {"arrival=hole"}), silent(document_, {"head=0 ending=stall"});
    std::optional<std::string> reply;
    std::thread first([&] { reply = synchronousGet(slow.url(), 10); });
    EXPECT_TRUE(becomesConnecting(slow));
    setClock(11);
    slow.release();
    first.join();
    EXPECT_EQ(reply, document_);
    std::thread second([&] { reply = synchronousGet(silent.url(), 10); });
    silent.request();
    setClock(22);
    second.join();
    EXPECT_EQ(reply, std::nullopt);
}

} // namespace
