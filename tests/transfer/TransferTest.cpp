#include "platform/FileManager.h"
#include "platform/NotificationCenter.h"
#include "support/CapturedLog.h"
#include "support/ScratchFolder.h"
#include "transfer/CurlMessage.h"
#include "transfer/CurlWrapper.h"
#include "transfer/FaultServer.h"

#include <curl/curl.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <span>
#include <tuple>

namespace {

constexpr std::int64_t kAll = 100'000;

/// What one operation answered, posted and logged.
struct Outcome {
    int result = 0;
    std::vector<CurlMessage> records;
    std::int64_t bytes = 0; ///< that the data records count
    std::string log;
};

/// Sees the outcome so far at each record, as the panel would.
using Reaction = std::function<void(const Outcome&)>;

double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Outcome run(const std::function<int()>& operation, const Reaction& reaction = nullptr) {
    Outcome outcome;
    double earlier = now();
    const CapturedLog log;
    std::thread::id worker;
    const auto handle = [&](const void* object) {
        const auto& record = *static_cast<const CurlMessage*>(object);
        EXPECT_EQ(std::this_thread::get_id(), worker);
        EXPECT_GE(record.timestamp(), std::exchange(earlier, record.timestamp()));
        outcome.records.push_back(record);
        outcome.bytes += record.itype() == CurlMessageTypeData ? record.iMessage() : 0;
        if (reaction) {
            reaction(outcome);
        }
    };
    auto* const observer = NotificationCenter::defaultCenter().addObserver("CurlCallbackMessage", handle);
    std::thread([&] {
        worker = std::this_thread::get_id();
        outcome.result = operation();
    }).join();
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

/// Kind, status, quantity and identifier.
using Fields = std::tuple<int, int, std::int64_t, std::int64_t>;

Fields fieldsOf(const CurlMessage& record) {
    return {record.itype(), record.status(), record.iMessage(), record.identifier()};
}

/// Checks what holds for every body transfer: a finished one, or one that was stopped at its last record.
void expectBodyTransfer(const Outcome& outcome, CurlMessageType ending) {
    ASSERT_GE(outcome.records.size(), 2U);
    const std::int64_t token = outcome.records[0].identifier();
    EXPECT_TRUE(token != 0 && token != -1) << token;
    EXPECT_EQ(fieldsOf(outcome.records.front()), Fields(CurlMessageTypeStarted, 0, -1, token));
    for (const CurlMessage& record : std::span(outcome.records).subspan(1, outcome.records.size() - 2)) {
        EXPECT_GT(record.iMessage(), 0);
        EXPECT_EQ(fieldsOf(record), Fields(CurlMessageTypeData, 0, record.iMessage(), token));
    }
    EXPECT_EQ(fieldsOf(outcome.records.back()), Fields(ending, 0, 0, token));
    EXPECT_EQ(outcome.result == 0, ending == CurlMessageTypeFinished);
    const std::string line = "SyncDownload Return Code:" + std::to_string(outcome.result) + "\n";
    EXPECT_NE(outcome.log.find(line), std::string::npos) << outcome.log;
}

class Transfer : public testing::Test {
  protected:
    Transfer() {
        setenv("no_proxy", "*", 1); // whatever the machine is set up for
        CurlWrapper::SyncStop(0);
        std::generate(document_.begin(), document_.end(), std::mt19937()); // so that any cut or shift shows
    }

    [[nodiscard]] std::string file() const { return readFile(path_).value(); }

    std::string document_ = std::string(kAll, '\0');
    const ScratchFolder folder_;
    const std::string path_ = folder_.path() + "/Pellomar.tmp";
};

std::ptrdiff_t openFiles() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
}

TEST_F(Transfer, ProbeIsOnePlainRequestWhoseHeadersGoToStandardOutput) {
    const std::ptrdiff_t before = openFiles();
    {
        const FaultServer server(document_);
        const CapturedLog output(STDOUT_FILENO);
        const Outcome outcome = probe(server.url() + "/包");
        ASSERT_EQ(outcome.records.size(), 1U);
        EXPECT_EQ(fieldsOf(outcome.records[0]), Fields(CurlMessageTypeLength, 0, kAll, -1));
        EXPECT_EQ(output.count("Content-Length: 100000\r\n"), 1);
        const std::string request = server.latest().request;
        EXPECT_TRUE(request.starts_with("HEAD /soft/Pellomar.pkg/%e5%8c%85 HTTP/1.1\r\n")) << request;
        EXPECT_EQ(request.find("User-Agent"), std::string::npos);
    }
    EXPECT_EQ(openFiles(), before);
    // The handle, with what it holds open, is left where the length is unknown and only there.
    probe(FaultServer(document_, {{.length = ""}}).url());
    EXPECT_GT(openFiles(), before);
}

TEST_F(Transfer, TakesTheOffsetFromItsCallerAndNotFromTheFile) {
    const FaultServer server(document_);
    std::ofstream(path_) << "before";
    expectBodyTransfer(download(server.url(), path_, 0), CurlMessageTypeFinished);
    expectBodyTransfer(download(server.url(), path_, 5'000'000'000), CurlMessageTypeFinished);
    EXPECT_NE(server.latest().request.find("\r\nRange: bytes=5000000000-\r\n"), std::string::npos);
    EXPECT_TRUE(file() == "before" + document_);
}

TEST_F(Transfer, StopByAnyIdentifierHidesAFailureAndNeverASuccess) {
    for (const std::int64_t identifier : {1LL, -1LL, 1LL << 32}) {
        SCOPED_TRACE(identifier);
        const FaultServer server(document_, {{.head = 0}});
        CurlWrapper::SyncStop(identifier);
        expectBodyTransfer(download(server.url(), path_, 0), CurlMessageTypeData);
        const auto stopAtTheEnd = [&](const Outcome& soFar) {
            CurlWrapper::SyncStop(soFar.bytes == kAll ? identifier : 0);
        };
        expectBodyTransfer(download(server.url(), path_, 0, stopAtTheEnd), CurlMessageTypeFinished);
    }
}

TEST_F(Transfer, LogsNoPasswordOfAProxy) {
    const std::pair<const char*, int> rows[] = {
        {"http://visitor:secret@127.0.0.1:1", CURLE_COULDNT_CONNECT},
        {"http://visitor:secret/@127.0.0.1:1", CURLE_COULDNT_RESOLVE_PROXY}};
    for (const auto& [proxy, result] : rows) {
        setenv("no_proxy", "", 1);
        setenv("http_proxy", proxy, 1);
        const Outcome outcome = probe("http://127.0.0.1/");
        const std::string log = outcome.log + download("http://127.0.0.1/", path_, 0).log;
        unsetenv("http_proxy");
        EXPECT_EQ(outcome.result, result);
        EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    }
}

} // namespace
