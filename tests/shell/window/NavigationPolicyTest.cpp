// The policies of a web window: the navigation rules in their order, new windows from links, the
// web client's resources, and which documents may receive MacGap.
#include <gtest/gtest.h>

#include <optional>

#include "core/UserDefaults.h"
#include "shell/window/DocumentPolicy.h"
#include "shell/window/NavigationPolicy.h"
#include "shell/window/WebClient.h"
#include "support/Files.h"
#include "webext/ResourceMap.h"

namespace wd::test {
namespace {

namespace fs = std::filesystem;
using documentpolicy::isAllowedDocument;
using navigation::Decision;

const std::string kPage = "file:///usr/share/wendrel-desktop/public/index.html";
const std::string kFeedback = std::string("https://") + navigation::kFeedbackHost;

TEST(NavigationPolicy, RulesInOrderAndResourcesFromTheWebFolder) {
  const auto Use = Decision::Use, Out = Decision::OpenExternal, Ignore = Decision::Ignore,
             Save = Decision::Download;
  const std::string mail = "https://mail.example.com", m = "https://m.example/webmail/";
  const std::tuple<std::string, std::string, Decision> cases[] = {
      {kPage, "", Use},
      {"FILE:///tmp/x.html", kPage, Use},
      {"about:blank", kPage, Use},
      {"wss://mail.example.com/socket", kPage, Use},
      {"ws://mail.example.com/socket", kPage, Use},
      // A local file on an attachment path still loads: the scheme rule comes first.
      {"file:///webmail/api/download/attachment/1", kPage, Use},
      {mail + "/webmail/api/download/source?id=3", kPage, Use},
      {kFeedback + "/form", kPage, Use},
      // The sites over HTTPS, their own host or one below it; a host that merely begins or ends
      // with the site's name is any other host.
      {"https://eu.feedback.wendrel.com/x", kPage, Use},
      {"HTTPS://Feedback.WENDREL.com:443/x", kPage, Use},  // scheme and host in any case
      {kFeedback + ".evil.example/x", kPage, Out},
      {"https://evilfeedback.wendrel.com/x", kPage, Out},
      {"http://feedback.wendrel.com/x", kPage, Out},
      {"https://elsewhere.example/x", "http://feedback.wendrel.com/", Out},
      {"https://elsewhere.example/x", kFeedback + "/form", Use},  // any link in a feedback page
      {std::string("https://") + navigation::kWebAssistHost + "/session/1", kPage, Use},
      // The main frame's host must equal the site's, not merely begin with it.
      {"https://elsewhere.example/x", kFeedback + ".evil.example/", Out},
      // Paths are compared decoded: an escaped letter is the letter.
      {mail + "/webmail/api/download/%73ource", kPage, Use},
      {mail + "/a%00b", kPage, Ignore},
      // Decided on the segments as sent: an escaped "/" or dot segment never makes or removes a
      // segment, and such a URL is refused (neither loaded nor opened).
      {mail + "/webmail/api/download/attachment/7/..%2F..%2Fsource%2Fevil.html", kPage, Ignore},
      {m + "api/download/attachment/%2e%2e/x", kPage, Ignore},
      {m + "api/download/attachment/../source/x", kPage, Ignore},
      {m + "api/download/source%5C..%5Cx", kPage, Ignore},
      {m + "api/download/attachment/7/a..b%20c.pdf", kPage, Save},  // dots inside a name
      {m + "api/download/attachment/7/%2e.txt", kPage, Save},
      {mail + "/webmail/api/jsonrpc/download?x=1", kPage, Save},
      {mail + "/webmail/help.html", kPage, Out},
      {"https://Example.COM/x", kPage, Out},
      {mail + "/a/webmail/blank.html?x", kPage, Ignore},
      {"mailto:someone@example.com", kPage, Ignore},
      {"just text", kPage, Ignore},
      {std::string("https://example.com/\0x", 21), kPage, Ignore},
  };
  for (const auto& [url, mainFrame, expected] : cases)
    EXPECT_EQ(navigation::decide(url, mainFrame), expected) << url << " in " << mainFrame;

  // The page's resources come from the web folder.
  const std::string folder = "/opt/wendrel desktop/public/web";
  const std::string base = "file:///opt/wendrel%20desktop/public/web";
  const std::pair<std::string, std::optional<std::string>> resources[] = {
      {"file:///webmail/resource/a/b.css?v=3#top", base + "/webmail/resource/a/b.css"},
      {"file:///webmail/resource/sp%20ace.png", base + "/webmail/resource/sp%20ace.png"},
      {"FILE:///webmail/resource/x.js", base + "/webmail/resource/x.js"},
      {"file:///webmail/resources/x.js", std::nullopt},
      {"file:///webmail/resource/%2e%2e/%2e%2e/etc/passwd", std::nullopt},
      {"file:///webmail/resource/a%00b.js", std::nullopt},
      {"https://mail.example.com/webmail/resource/x.js", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& [uri, mapped] : resources)
    EXPECT_EQ(webext::mapResourceURI(uri, folder), mapped) << uri;
  EXPECT_EQ(webext::mapResourceURI("file:///webmail/resource/x.js", ""), std::nullopt);
}

TEST(DocumentPolicy, LocalFilesInsidePublicAndTheMailServersOriginOnly) {
  const fs::path dir = testDirectory();
  writeFile(dir / "public/index.html", "x");
  writeFile(dir / "private/secret.html", "x");
  fs::create_symlink(dir / "private", dir / "public/escape");
  fs::create_symlink(dir / "public", dir / "link-to-public");
  const std::string base = "file://" + dir.string();
  const std::pair<std::string, bool> cases[] = {
      {base + "/public/index.html", true},
      {base + "/public/sub/page.html?x=1#frag", true},
      {base + "/public/sub/../index.html", true},
      {"file://localhost" + dir.string() + "/public/index.html", true},
      {base + "/public", false},  // the folder itself
      {base + "/private/secret.html", false},
      {base + "/public/../private/secret.html", false},
      {base + "/public/escape/secret.html", false},  // symlink out of public/
      {base + "/link-to-public/index.html", true},   // symlink into public/
      {base + "/publicity/index.html", false},
      {"file://otherhost" + dir.string() + "/public/index.html", false},
      {"file:relative/public/index.html", false},
  };
  for (const auto& [url, allowed] : cases)
    EXPECT_EQ(isAllowedDocument(url, dir, "", 0), allowed) << url;
  EXPECT_FALSE(isAllowedDocument(base + "/public/index.html", "", "", 0)) << "no folder";

  const std::tuple<std::string, std::string, long long, bool> servers[] = {
      {"https://mail.example.com/webmail/", "mail.example.com", 0, true},
      {"https://MAIL.example.com:443/x", "mail.example.com", 0, true},
      {"https://mail.example.com/", "  Mail.Example.com\n", 0, true},
      {"https://mail.example.com:8443/", "mail.example.com", 0, false},
      // The port setting counts when the server text names none.
      {"https://mail.example.com:8443/webmail/", "mail.example.com", 8443, true},
      {"https://mail.example.com/webmail/", "mail.example.com", 8443, false},
      {"https://mail.example.com/", "mail.example.com", -5, true},
      // An explicit port in the server text wins over the setting.
      {"https://mail.example.com:9443/", "mail.example.com:9443", 8443, true},
      {"https://mail.example.com:9443/", "https://mail.example.com:9443/owa", 0, true},
      {"https://mail.example.com/", "mail.example.com:443", 8443, true},
      // Other schemes, other hosts.
      {"http://mail.example.com/", "mail.example.com", 0, false},
      {"https://mail.example.com/", "http://mail.example.com", 0, false},
      {"https://mail.example.com.evil.com/", "mail.example.com", 0, false},
      {"https://mail.example.com/", "   ", 8443, false},
      // User information is not the host.
      {"https://mail.example.com@evil.com/", "mail.example.com", 0, false},
      {"https://evil.com\\@mail.example.com/", "mail.example.com", 0, false},
      {"https://user:secret@mail.example.com/", "mail.example.com", 0, true},
  };
  for (const auto& [url, server, port, allowed] : servers)
    EXPECT_EQ(isAllowedDocument(url, "/nonexistent", server, port), allowed)
        << url << " with server '" << server << "' port " << port;

  auto& defaults = UserDefaults::standard();
  defaults.setObject("MacGap_server", Json("mail.example.com"));
  defaults.setObject("MacGap_port", Json(8443));
  EXPECT_TRUE(isAllowedDocument("https://mail.example.com:8443/", defaults));
  defaults.setObject("MacGap_port", Json("9443"));  // as a text field stores it
  EXPECT_TRUE(isAllowedDocument("https://mail.example.com:9443/", defaults));
  defaults.removeObjectForKey("MacGap_server");
  EXPECT_FALSE(isAllowedDocument("https://mail.example.com:9443/", defaults));
  webclient::setDirectory(dir);
  EXPECT_TRUE(isAllowedDocument(webclient::fileURL("public/index.html"), defaults));
  webclient::setDirectory({});
  EXPECT_FALSE(isAllowedDocument("file://" + (dir / "public/index.html").string(), defaults));
  EXPECT_TRUE(isAllowedDocument(webclient::fileURL("public/index.html"), defaults));
}

}  // namespace
}  // namespace wd::test
