// Downloads from loopback servers that misbehave.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "support/grix_binary.h"
#include "support/http_server.h"
#include "support/jpeg_fixture.h"

namespace {

// libcurl is given no time-out, so a server that accepts and never
// answers keeps grix waiting for as long as the connection stays open.
TEST(UrlFault, SilentServerKeepsGrixWaiting)
{
    HttpReply never = http_ok(gray_jpeg(4, 4, 255));
    never.held = true;
    HttpServer server({{"/silent.jpg", never}});
    RunOptions options = without_terminal();
    options.time_limit = std::chrono::seconds(3);
    const RunResult r = exec_grix({"--size=2x1", server.url("/silent.jpg")}, options);
    EXPECT_TRUE(server.wait_for_held_request(std::chrono::seconds(1)));
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.out, "");
    server.release();
}

// --timeout= gives up a connection that never completes and a server that
// stops sending, through libcurl's own limits (its rate is averaged over a
// few seconds, so a stall after a burst takes that much longer); one that
// keeps sending, however slowly, is never cut. The stream then ends, and
// the decoder says what it got.
TEST(UrlFault, TimeoutEndsStalledDownloads)
{
    const Bytes white = gray_jpeg(4, 4, 255);
    const std::string image(white.begin(), white.end());
    HttpReply silent = http_ok(white);
    silent.held = true;
    HttpReply stalling = {http_head(image.size()) + image.substr(0, image.size() - 2)};
    stalling.keep_open = true;
    HttpReply slow = http_ok(white);
    slow.pieces = 6;
    slow.pause = std::chrono::milliseconds(500);
    const auto timed_out = [](const std::string& url) { return "Could not download '" + url + "': Timeout was reached\n"; };
    const struct {
        std::optional<HttpReply> reply;  // none: a port that never completes a connection
        int status;
        std::string out;
        std::string err_after;
    } cases[] = {
        {std::nullopt, 1, "", "Empty input file\n"},
        {silent, 1, "", "Empty input file\n"},
        {stalling, 0, "MM\n", "Premature end of JPEG file\n"},
        // 2.5 s in all, but never two seconds without a byte.
        {slow, 0, "MM\n", ""},
    };
    for (const auto& c : cases) {
        // One server each: it answers one connection at a time.
        std::optional<HttpServer> server;
        std::optional<UnansweredPort> unanswered;
        std::string url;
        if (c.reply) {
            server.emplace(std::map<std::string, HttpReply>{{"/a.jpg", *c.reply}});
            url = server->url("/a.jpg");
        } else {
            unanswered.emplace();
            url = "http://127.0.0.1:" + std::to_string(unanswered->port()) + "/a.jpg";
        }
        RunOptions options = without_terminal();
        options.time_limit = std::chrono::seconds(30);
        // libcurl measures the rate once a second: a limit of one second
        // would see a pause of half a second as a stall now and then.
        const RunResult r = exec_grix({"--size=2x1", "--timeout=2", url}, options);
        EXPECT_FALSE(r.timed_out) << url;
        EXPECT_FALSE(r.left_children) << url;
        EXPECT_EQ(r.status, c.status) << url;
        EXPECT_EQ(r.out, c.out) << url;
        // The message is libcurl's own for its limits: a server that ends
        // the connection (after 20 s) would give another.
        EXPECT_EQ(r.err, (c.err_after.empty() ? "" : timed_out(url)) + c.err_after) << url;
        if (server)
            server->release();
    }
}

TEST(UrlFault, ServerReplies)
{
    const Bytes white = gray_jpeg(4, 4, 255);
    Bytes huge = white;
    // Far more than the pipe holds: the child is still sending when the
    // image ends and the reader goes.
    huge.resize(huge.size() + (64u << 20), 0x55);
    HttpServer server({
        {"/garbage", http_ok(Bytes{'g', 'a', 'r', 'b', 'a', 'g', 'e'})},
        {"/huge.jpg", http_ok(huge)},
    });
    const struct {
        std::string path;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"/garbage", 1, "", "Not a JPEG file: starts with 0x67 0x61\n"},
        {"/huge.jpg", 0, "MM\n", ""},
    };
    for (const auto& c : cases) {
        RunOptions options = without_terminal();
        options.time_limit = std::chrono::seconds(60);
        const RunResult r = exec_grix({"--size=2x1", server.url(c.path)}, options);
        EXPECT_FALSE(r.timed_out) << c.path;
        EXPECT_FALSE(r.left_children) << c.path;
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.out, c.out) << c.path;
        EXPECT_EQ(r.err, c.err) << c.path;
    }
}

// A server that redirects forever must not keep grix busy forever: the
// chain is cut after 30 hops, the limit libcurl itself keeps since 8.3.
TEST(UrlFault, RedirectLoopIsCutAfterThirtyHops)
{
    struct Case {
        int hops;
        bool converts;
    };
    for (const Case c : {Case{30, true}, Case{31, false}, Case{100, false}}) {
        std::map<std::string, HttpReply> routes;
        for (int i = 0; i < c.hops; ++i)
            routes["/r" + std::to_string(i)] = http_redirect("/r" + std::to_string(i + 1));
        routes["/r" + std::to_string(c.hops)] = http_ok(gray_jpeg(4, 4, 255));
        HttpServer server(routes);
        RunOptions options = without_terminal();
        options.time_limit = std::chrono::seconds(60);
        const std::string url = server.url("/r0");
        const RunResult r = exec_grix({"--size=2x1", url}, options);
        if (c.converts) {
            EXPECT_EQ(r.status, 0) << c.hops << " hops: " << r.err;
            EXPECT_EQ(r.out, "MM\n") << c.hops << " hops";
            EXPECT_EQ(r.err, "") << c.hops << " hops";
        } else {
            EXPECT_EQ(r.status, 1) << c.hops << " hops";
            EXPECT_EQ(r.out, "") << c.hops << " hops";
            EXPECT_EQ(r.err, "Could not download '" + url + "': Number of redirects hit maximum amount\nEmpty input file\n")
                << c.hops << " hops";
            EXPECT_EQ(server.requested_paths().size(), 31u) << c.hops << " hops";
        }
    }
}

}  // namespace
