#include "platform/FileManager.h"
#include "platform/NotificationCenter.h"
#include "support/CapturedLog.h"
#include "support/ScratchFolder.h"
#include "support/WaitUntil.h"
#include "transfer/CurlMessage.h"
#include "transfer/CurlWrapper.h"
#include "transfer/FaultServer.h"

#include <QCryptographicHash>

#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <random>
#include <span>
#include <tuple>

namespace {

using enum Answer::Ending;

constexpr std::int64_t kAll = 100'000, kHalf = 40'000, kRest = kAll - kHalf;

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

enum class Ending { Finished, Failed, Stopped };

/// Checks what holds for every body transfer.
void expectBodyTransfer(const Outcome& outcome, Ending ending) {
    ASSERT_GE(outcome.records.size(), 2U);
    const std::int64_t token = outcome.records[0].identifier();
    EXPECT_TRUE(token != 0 && token != -1) << token;
    EXPECT_EQ(fieldsOf(outcome.records.front()), Fields(CurlMessageTypeStarted, 0, -1, token));
    for (const CurlMessage& record : std::span(outcome.records).subspan(1, outcome.records.size() - 2)) {
        EXPECT_GT(record.iMessage(), 0);
        EXPECT_EQ(fieldsOf(record), Fields(CurlMessageTypeData, 0, record.iMessage(), token));
    }
    const int kind = ending == Ending::Finished ? CurlMessageTypeFinished : CurlMessageTypeData;
    const int status = ending == Ending::Failed ? -1 : 0;
    EXPECT_EQ(fieldsOf(outcome.records.back()), Fields(kind, status, 0, token));
    EXPECT_EQ(outcome.result == 0, ending == Ending::Finished);
    const std::string line = "SyncDownload Return Code:" + std::to_string(outcome.result) + "\n";
    EXPECT_NE(outcome.log.find(line), std::string::npos) << outcome.log;
}

std::string sha256(const std::string& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

std::string startOf(const std::string& document, std::int64_t size) {
    return document.substr(0, static_cast<std::size_t>(size));
}

/// Random, so that any cut, shift or repetition shows, and the same each time.
std::string makeDocument(std::size_t size) {
    std::string document(size, '\0');
    std::generate(document.begin(), document.end(), std::mt19937());
    return document;
}

class Transfer : public testing::Test {
  protected:
    Transfer() {
        setenv("no_proxy", "*", 1); // whatever the machine is set up for
        CurlWrapper::SyncStop(0);
    }

    [[nodiscard]] std::string file() const { return readFile(path_).value(); }

    const std::string document_ = makeDocument(kAll);
    const ScratchFolder folder_;
    const std::string path_ = folder_.path() + "/Pellomar.tmp";
};

constexpr int kUnknown = -1, kOk = CURLE_OK, kPart = CURLE_PARTIAL_FILE, kLost = CURLE_RECV_ERROR,
              kEmpty = CURLE_GOT_NOTHING, kRange = CURLE_RANGE_ERROR, kWeird = CURLE_WEIRD_SERVER_REPLY;

/// What libcurl makes of an answer: its result, and the length told or the bytes that reach the file.
using Reading = std::pair<int, std::int64_t>;

/// What a server may do to the probe, to a fresh download and to one that resumes at kHalf.
const struct {
    std::string name;
    Answer answer;
    Reading probe, fresh, resume;
} kFaults[] = {
    {"none", {}, {kOk, kAll}, {kOk, kAll}, {kOk, kRest}},
    {"closed at once", {.head = 0}, {kEmpty, 0}, {kEmpty, 0}, {kEmpty, 0}},
    {"closed in the headers", {.head = 30}, {kUnknown, 0}, {kOk, 0}, {kOk, 0}},
    {"closed in the body", {.upTo = kHalf}, {kOk, kAll}, {kPart, kHalf}, {kPart, kHalf}},
    {"reset in the body", {.upTo = kHalf, .ending = Reset}, {kOk, kAll}, {kLost, kHalf}, {kLost, kHalf}},
    {"dripping", {.drip = 999}, {kOk, kAll}, {kOk, kAll}, {kOk, kRest}},
    {"no length", {.length = ""}, {kUnknown, 0}, {kOk, kAll}, {kOk, kRest}},
    {"length too small", {.length = "50000"}, {kOk, 50'000}, {kOk, 50'000}, {kOk, 50'000}},
    {"length 0", {.length = "0"}, {kOk, 0}, {kOk, 0}, {kOk, 0}},
    {"5 GB", {.length = "5000000000"}, {kOk, 5'000'000'000}, {kPart, kAll}, {kPart, kRest}},
    {"largest", {.length = "9223372036854775807"}, {kOk, INT64_MAX}, {kPart, kAll}, {kPart, kRest}},
    {"larger still", {.length = "9223372036854775808"}, {kUnknown, 0}, {kOk, kAll}, {kOk, kRest}},
    {"negative length", {.length = "-5"}, {kWeird, 0}, {kWeird, 0}, {kWeird, 0}},
    {"range ignored", {.status = 200}, {kOk, kAll}, {kOk, kAll}, {kRange, 0}},
    {"404", {.status = 404, .body = "not here"}, {kOk, 8}, {kOk, 8}, {kRange, 0}},
    {"416", {.status = 416, .body = "no range"}, {kOk, 8}, {kOk, 8}, {kOk, 0}},
    {"redirect", {.status = 302, .headers = "Location: /\r\n"}, {kOk, kAll}, {kOk, kAll}, {kRange, 0}},
    {"gzip", {.headers = "Content-Encoding: gzip\r\n"}, {kOk, kAll}, {kOk, kAll}, {kOk, kRest}},
};

std::ptrdiff_t openFiles() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
}

TEST_F(Transfer, ProbeReadsTheLengthOrFails) {
    for (const auto& fault : kFaults) {
        SCOPED_TRACE(fault.name);
        const auto [result, length] = fault.probe;
        const std::ptrdiff_t before = openFiles();
        const Outcome outcome = probe(FaultServer(document_, fault.answer).url());
        EXPECT_EQ(outcome.result, result);
        ASSERT_EQ(outcome.records.size(), 1U);
        const int kind = result == kOk ? CurlMessageTypeLength : CurlMessageTypeProbeFailed;
        EXPECT_EQ(fieldsOf(outcome.records[0]), Fields(kind, result, length, -1));
        EXPECT_EQ(outcome.log.ends_with(" Target File does not exists\n"), result == kUnknown);
        // The handle, with what it holds open, is left where the length is unknown and only there.
        EXPECT_EQ(openFiles() > before, result == kUnknown);
    }
}

TEST_F(Transfer, DownloadLosesNothingToAFault) {
    for (const std::int64_t offset : {std::int64_t{0}, kHalf}) {
        for (const auto& fault : kFaults) {
            SCOPED_TRACE(fault.name + ", from " + std::to_string(offset));
            const auto [result, bytes] = offset == 0 ? fault.fresh : fault.resume;
            const FaultServer server(document_, fault.answer);
            const std::string start = startOf(document_, offset);
            std::ofstream(path_, std::ios::binary) << start;
            const Outcome outcome = download(server.url(), path_, offset);
            EXPECT_EQ(outcome.result, result);
            expectBodyTransfer(outcome, result == kOk ? Ending::Finished : Ending::Failed);
            // A reset may overtake bytes that were sent before it.
            EXPECT_TRUE(outcome.bytes == bytes || (fault.answer.ending == Reset && outcome.bytes < bytes));
            const std::string body = fault.answer.body.value_or(document_.substr(start.size()));
            EXPECT_EQ(sha256(file()), sha256(start + startOf(body, outcome.bytes)));
            if (result != kOk) {
                EXPECT_EQ(download(server.url(), path_, offset + outcome.bytes).result, kOk);
                EXPECT_EQ(sha256(file()), sha256(document_));
            }
        }
    }
}

TEST_F(Transfer, ProbeIsOnePlainRequestWhoseHeadersGoToStandardOutput) {
    const FaultServer server(document_);
    const CapturedLog output(STDOUT_FILENO);
    EXPECT_EQ(probe(server.url() + "/包").result, CURLE_OK);
    EXPECT_EQ(output.count("Content-Length: 100000\r\n"), 1);
    const std::string request = server.request();
    EXPECT_TRUE(request.starts_with("HEAD /soft/Pellomar.pkg/%e5%8c%85 HTTP/1.1\r\n")) << request;
    EXPECT_EQ(request.find("User-Agent"), std::string::npos);
}

TEST_F(Transfer, FailsWhereNoServerAnswers) {
    const std::tuple<std::string, std::string, int> rows[] = {
        {"", "", CURLE_URL_MALFORMAT},
        {"", "http://127.0.0.1:1/\n", CURLE_URL_MALFORMAT},
        {"", "http://127.0.0.1:1/", CURLE_COULDNT_CONNECT},
        {"", "http://nowhere.invalid/", CURLE_COULDNT_RESOLVE_HOST},
        {"http://visitor:secret@127.0.0.1:1", "http://127.0.0.1/", CURLE_COULDNT_CONNECT},
        {"http://visitor:secret/@127.0.0.1:1", "http://127.0.0.1/", CURLE_COULDNT_RESOLVE_PROXY}};
    for (const auto& [through, url, result] : rows) {
        SCOPED_TRACE(url + through);
        setenv("no_proxy", through.empty() ? "*" : "", 1);
        setenv("http_proxy", through.c_str(), 1);
        const Outcome outcome = probe(url);
        EXPECT_EQ(outcome.result, result);
        EXPECT_EQ(fieldsOf(outcome.records.at(0)), Fields(CurlMessageTypeProbeFailed, result, 0, -1));
        const Outcome body = download(url, path_, 0);
        expectBodyTransfer(body, Ending::Failed);
        EXPECT_EQ((outcome.log + body.log).find("secret"), std::string::npos) << outcome.log << body.log;
    }
}

TEST_F(Transfer, GoesOnAtTheNextByteAfterAStopWithARealServer) {
    const std::string document = makeDocument(2'000'000);
    const std::string folder = folder_.path() + "/server";
    std::filesystem::create_directories(folder_.path() + "/documents/soft");
    std::ofstream(folder_.path() + "/documents/soft/Pellomar.pkg", std::ios::binary) << document;
    const std::string address = FaultServer("").address(); // free a moment ago
    const std::string url = "http://" + address + "/soft/Pellomar.pkg";
    const auto serve = [&](const std::string& arguments) {
        EXPECT_EQ(std::system(("'" SAMPLE_SERVE "' " + arguments + " " + folder).c_str()), 0);
    };
    serve("--background --rate 4m --listen " + address + " " + folder_.path() + "/documents");
    const std::shared_ptr<void> atTheEnd(nullptr, [&](void*) { serve("--stop"); });
    EXPECT_EQ(probe(url).records.at(0).iMessage(), 2'000'000);

    const Outcome stopped = download(url, path_, 0, [](const Outcome& soFar) {
        if (soFar.bytes > 100'000) {
            std::thread([&] { CurlWrapper::SyncStop(soFar.records[0].identifier()); }).join();
        }
    });
    expectBodyTransfer(stopped, Ending::Stopped);
    EXPECT_EQ(sha256(file()), sha256(startOf(document, stopped.bytes)));

    CurlWrapper::SyncStop(0);
    // The second time nothing is left to ask for.
    for (const std::int64_t offset : {stopped.bytes, std::int64_t{2'000'000}}) {
        expectBodyTransfer(download(url, path_, offset), Ending::Finished);
        EXPECT_EQ(sha256(file()), sha256(document));
    }
    const std::string next = "bytes=" + std::to_string(stopped.bytes) + "-\" 206";
    for (const std::string& range : {std::string("-\" 200"), next, std::string("bytes=2000000-\" 416")}) {
        EXPECT_TRUE(waitUntil([&] {
            const std::string log = readFile(folder + "/logs/access.log").value();
            return log.find("\"GET /soft/Pellomar.pkg HTTP/1.1\" range=\"" + range) != std::string::npos;
        })) << range;
    }
}

TEST_F(Transfer, TakesTheOffsetFromItsCallerAndNotFromTheFile) {
    const FaultServer server(document_);
    std::ofstream(path_) << "before";
    expectBodyTransfer(download(server.url(), path_, 0), Ending::Finished);
    expectBodyTransfer(download(server.url(), path_, 5'000'000'000), Ending::Finished);
    EXPECT_NE(server.request().find("\r\nRange: bytes=5000000000-\r\n"), std::string::npos);
    EXPECT_EQ(sha256(file()), sha256("before" + document_));
}

TEST_F(Transfer, CountsOnlyWhatReachedTheFile) {
    const FaultServer server(document_, {.drip = 999}); // in blocks that a buffer would hold back
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    const rlimit small{50'001, RLIM_INFINITY};
    ASSERT_EQ(prlimit(0, RLIMIT_FSIZE, &small, &before), 0);
    const Outcome full = download(server.url(), path_, 0);
    ASSERT_EQ(prlimit(0, RLIMIT_FSIZE, &before, nullptr), 0);
    EXPECT_EQ(full.result, CURLE_WRITE_ERROR);
    EXPECT_EQ(full.bytes, 50'001);
    EXPECT_NE(full.log.find("Write of File failed:File too large\n"), std::string::npos) << full.log;
    expectBodyTransfer(full, Ending::Failed);
    expectBodyTransfer(download(server.url(), path_, 50'001), Ending::Finished);
    EXPECT_EQ(sha256(file()), sha256(document_));

    // A record of 0 bytes would say that the user stopped.
    expectBodyTransfer(download(server.url(), "/dev/full", 0), Ending::Failed);
}

TEST_F(Transfer, AsksForNothingWhereTheFileCannotBeOpened) {
    const FaultServer server(document_);
    std::int64_t earlier = 0;
    for (const std::string& path : {folder_.path() + "/missing/Pellomar.tmp", folder_.path()}) {
        const Outcome outcome = download(server.url(), path, 0);
        EXPECT_EQ(outcome.result, CURLE_WRITE_ERROR);
        ASSERT_EQ(outcome.records.size(), 1U);
        const std::int64_t token = outcome.records[0].identifier();
        EXPECT_EQ(fieldsOf(outcome.records[0]), Fields(CurlMessageTypeData, -1, 0, token));
        EXPECT_TRUE(token != 0 && token != -1 && token != std::exchange(earlier, token)) << token;
    }
    EXPECT_EQ(server.request(), "");
}

TEST_F(Transfer, StopWaitsForTheNextBlockAndLastsUntilItIsTakenBack) {
    FaultServer server(document_, {.upTo = kHalf, .ending = Stall});
    const Outcome stopped = download(server.url(), path_, 0, [&](const Outcome& soFar) {
        if (soFar.bytes == kHalf) {
            CurlWrapper::SyncStop(soFar.records[0].identifier());
            server.endStall();
        }
    });
    EXPECT_EQ(stopped.result, CURLE_WRITE_ERROR);
    EXPECT_EQ(stopped.bytes, kHalf);
    expectBodyTransfer(stopped, Ending::Stopped);
    expectBodyTransfer(download(server.url(), path_, kHalf), Ending::Stopped);
    CurlWrapper::SyncStop(0);
    expectBodyTransfer(download(server.url(), path_, kHalf), Ending::Finished);
    EXPECT_EQ(sha256(file()), sha256(document_));
}

TEST_F(Transfer, StopByAnyIdentifierHidesAFailureAndNeverASuccess) {
    for (const std::int64_t identifier : {1LL, -1LL, 1LL << 32}) {
        SCOPED_TRACE(identifier);
        const FaultServer server(document_, {.head = 0});
        CurlWrapper::SyncStop(identifier);
        expectBodyTransfer(download(server.url(), path_, 0), Ending::Stopped);
        const auto stopAtTheEnd = [&](const Outcome& soFar) {
            CurlWrapper::SyncStop(soFar.bytes == kAll ? identifier : 0);
        };
        expectBodyTransfer(download(server.url(), path_, 0, stopAtTheEnd), Ending::Finished);
    }
}

} // namespace
