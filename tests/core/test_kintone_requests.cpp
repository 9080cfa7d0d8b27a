#include "support/KintoneTest.h"
#include "support/LoopbackProxy.h"

#include <cstdlib>
#include <deque>
#include <tuple>

using namespace stampo;
using namespace stampo::test;

using RequestTest = KintoneTest;

// Also: an empty auth code is sent as an empty header; continuations run on workers, alerts on the main queue, a
// failure's queued before its continuation runs, so that whatever a caller queues then comes after it; later requests
// to a host resume its TLS session. Whatever could carry the auth code elsewhere, or change what a request says, is
// refused at once, before anything is sent.
TEST_F(RequestTest, RequestsCarryExactlyTheirMethodAddressHeadersAndBodyAndUnsafeInputNone) {
    const Json record{{"start", Kintone::fieldValue("DATETIME", "2024-05-01T00:30:00Z")},
                      {"employee", Kintone::fieldValue("USER_SELECT", "sato")}};
    const Json change{{"end", {{"value", "2024-05-01T09:00:00Z"}}}};
    Outcome added, updated, read, unauthorised;
    client.addRecord(connection(), record, added.success(), added.failure());
    settle(added, 0);
    const std::string id = added.result()["id"].get<std::string>();
    client.updateRecord(connection(), id, change, updated.success(), updated.failureWithCause());
    settle(updated, 0);
    client.getFormFields(connection("1", "cn"), read.success(), read.failure());
    settle(read, 0);
    std::optional<std::size_t> alertsBeforeOurs;
    client.addRecord({subDomain, "com", "1", "", proxy}, Json::object(), unauthorised.success(),
                     [&, failed = unauthorised.failure()] {
                         mainQueue->async([&] { alertsBeforeOurs = alert->messages().size(); });
                         failed();
                     });
    settle(unauthorised, 1);
    EXPECT_EQ(alertsBeforeOurs, 1u);
    EXPECT_EQ(added.successes() + updated.successes() + read.successes() + unauthorised.failures(), 4);
    // The properties reach the caller as kintone sent them: same members, same order.
    EXPECT_EQ(read.result().dump(), kintonesim::sampleData()["apps"]["1"]["properties"].dump());
    for (const auto thread : {added.thread(), updated.thread(), read.thread(), unauthorised.thread()})
        EXPECT_TRUE(thread != std::this_thread::get_id() && thread != mainQueue->threadId());

    const std::string badSubdomain = "サブドメインが正しくありません",
                      badAuth = "認証コードに使用できない文字が含まれています",
                      badProxyPort = "プロキシサーバーのポート番号が正しくありません",
                      badProxyHost = "プロキシサーバーのアドレスが正しくありません";
    // Subdomain, region, auth code, proxy (stored by hand or by an earlier version), and the alert.
    const std::tuple<std::string, std::string, std::string, ProxySettings, std::string> cases[] = {
        {"evil.example/#", "com", authCode, {}, badSubdomain},
        {"", "com", authCode, {}, badSubdomain},
        {std::string(64, 'a'), "com", authCode, {}, badSubdomain},
        {subDomain, "org", authCode, {}, "kintoneのドメインが正しくありません"},
        {subDomain, "com", "abc\r\nX-Injected: 1", {}, badAuth},
        {subDomain, "com", std::string("ab\0c", 4), {}, badAuth},
        {subDomain, "com", authCode, {"127.0.0.1", "80@127.0.0.2", "", ""}, badProxyPort},
        {subDomain, "com", authCode, {"socks5://127.0.0.1", "1080", "", ""}, badProxyHost},
    };
    std::vector<std::string> alerts = alert->messages();
    std::deque<Outcome> outcomes;
    for (const auto& [host, region, auth, through, message] : cases) {
        Outcome& fields = outcomes.emplace_back();
        Outcome& update = outcomes.emplace_back();
        const Connection unsafe{host, region, "1", auth, through};
        client.getFormFields(unsafe, fields.success(), fields.failure());
        client.updateRecord(unsafe, "1", Json::object(), update.success(), update.failureWithCause());
        EXPECT_EQ(fields.failures() + update.failures(), 2) << message;
        EXPECT_EQ(update.cause(), Kintone::FailureCause::NotSent);
        alerts.insert(alerts.end(), 2, message);
    }
    // The app id goes into the address of a read; a users prefix that is not kintone's; a users list to add to that is
    // no list; a body that is not UTF-8.
    Outcome& app = outcomes.emplace_back();
    client.getFormFields(connection("1&x=2#"), app.success(), app.failure());
    const auto users = [&](const std::string& prefix, const ProxySettings& through, std::shared_ptr<Json> list) {
        Outcome& o = outcomes.emplace_back();
        client.getUsers(0, prefix, 100, authCode, through, o.failure(), std::move(list), o.success());
    };
    users("https://evil.example/#.cybozu.com/v1/users.json?offset=", {}, nullptr);
    users(Kintone::usersPrefix(connection()), {"127.0.0.1", "80a", "", ""}, nullptr);
    users(Kintone::usersPrefix(connection()), {}, std::make_shared<Json>(Json::object()));
    Outcome& body = outcomes.emplace_back();
    client.addRecord(connection(), Json{{"start", Kintone::fieldValue("", "\xff\xfe")}}, body.success(),
                     body.failure());
    alerts.insert(alerts.end(), {"アプリIDに使用できない文字が含まれています", badSubdomain, badProxyPort,
                                 "kintoneからの応答の形式が正しくありません", "送信するデータを作成できませんでした"});

    settle(body, alerts.size());
    EXPECT_EQ(alert->messages(), alerts);
    for (const Outcome& o : outcomes)
        EXPECT_EQ(o.failures() - o.successes(), 1);
    EXPECT_EQ(alert->threads(), std::vector(alerts.size(), mainQueue->threadId()));

    // The request line and the headers as sent, but for Content-Length.
    const std::string write = "\nContent-Type: application/json\nHost: example.cybozu.com",
                      auth = "\nX-Cybozu-Authorization: " + std::string(authCode);
    const std::pair<std::string, Json> expected[] = {
        {"POST /k/v1/record.json" + write + auth, {{"app", "1"}, {"record", record}}},
        {"PUT /k/v1/record.json" + write + auth, {{"app", "1"}, {"id", id}, {"record", change}}},
        {"GET /k/v1/app/form/fields.json?app=1\nAccept: application/json\nHost: example.cybozu.cn" + auth, nullptr},
        {"POST /k/v1/record.json" + write + "\nX-Cybozu-Authorization: ", {{"app", "1"}, {"record", Json::object()}}}};
    const auto requests = sim.requests();
    ASSERT_EQ(requests.size(), std::size(expected));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto& r = requests[i];
        std::string sent = r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query);
        for (const auto& [name, value] : r.headers)
            sent += name == "Content-Length" ? "" : "\n" + name + ": " + value;
        EXPECT_EQ(sent, expected[i].first);
        EXPECT_EQ(Json::parse(r.body.empty() ? "null" : r.body), expected[i].second);
        EXPECT_TRUE(r.body.empty() || r.body.starts_with("{\n  \"app\"")) << "not pretty-printed";
    }
    EXPECT_EQ(sim.connections(), 4); // the client keeps no connection between requests
    EXPECT_EQ(sim.resumedHandshakes(), 2);
}

// Requests go through the configured proxy, with its credentials in the scheme it asks for (tinyproxy: Basic, and a
// 401 for wrong ones; squid: Digest), whatever the environment says; without one, through the environment's proxy
// unless no_proxy names kintone's host. A proxy that fails gets no request to kintone.
TEST_F(RequestTest, RequestsGoThroughTheConfiguredProxyElseTheEnvironments) {
    LoopbackProxy guarded(LoopbackProxy::Kind::Tinyproxy, "alice", "s3cret");
    LoopbackProxy digest(LoopbackProxy::Kind::SquidDigest, "alice", "s3cret");
    ASSERT_TRUE(guarded.running() && digest.running()) << "tinyproxy or squid cannot be started (are they installed?)";
    const std::string dead = "http://127.0.0.1:1", viaGuarded = "http://alice:s3cret@127.0.0.1:" + guarded.port(),
                      refused = "プロキシサーバーの認証に失敗しました (56)";
    const struct {
        ProxySettings configured;
        std::string environment, noProxy;
        const char* alert; // none: the request succeeds
    } cases[] = {
        {{"localhost", guarded.port(), "alice", "s3cret"}, dead, "*", nullptr},
        {{"localhost", guarded.port(), "alice", "wrong"}, dead, "*", refused.c_str()},
        {{"127.0.0.1", digest.port(), "alice", "s3cret"}, dead, "*", nullptr},
        {{"127.0.0.1", digest.port(), "alice", "wrong"}, dead, "*", refused.c_str()},
        {{"127.0.0.1", "1", "", ""}, dead, "*", "プロキシサーバーに接続できませんでした (7)"},
        {{"", "1", "alice", "s3cret"}, viaGuarded, "", nullptr}, // credentials without a host go nowhere
        {{}, dead, "", "サーバーに接続できませんでした (7)"},
        {{}, dead, "localhost,.cybozu.com", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured.host + " " + c.environment + " " + c.noProxy);
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy"})
            setenv(name, c.environment.c_str(), 1);
        setenv("no_proxy", c.noProxy.c_str(), 1);
        proxy = c.configured;
        Outcome outcome;
        const std::size_t alerts = alert->messages().size();
        sim.clearRequests();
        client.addRecord(connection(), Json::object(), outcome.success(), outcome.failure());
        ASSERT_NO_FATAL_FAILURE(settle(outcome, alerts + (c.alert ? 1 : 0)));
        ASSERT_TRUE(workers.waitIdle(deadline)) << "a worker still reads the environment";
        EXPECT_EQ(alert->messages().size() == alerts ? "" : alert->messages().back(), c.alert ? c.alert : "");
        EXPECT_EQ(std::pair(outcome.successes(), int(sim.requests().size())), std::pair(int(!c.alert), int(!c.alert)));
    }
}
