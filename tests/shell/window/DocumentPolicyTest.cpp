// Which documents may receive MacGap: local files inside the web client's public/ folder and the
// configured mail server's https origin (port from the server text, else the setting, else 443).
#include <gtest/gtest.h>

#include <filesystem>

#include "core/UserDefaults.h"
#include "shell/window/DocumentPolicy.h"
#include "shell/window/WebClient.h"
#include "support/Files.h"

namespace wd::test {
namespace {

namespace fs = std::filesystem;
using documentpolicy::isAllowedDocument;

TEST(DocumentPolicy, LocalFilesInsidePublicOnly) {
  const fs::path dir = testDirectory();
  fs::create_directories(dir / "public/sub");
  writeFile(dir / "public/index.html", "x");
  writeFile(dir / "private/secret.html", "x");
  fs::create_symlink(dir / "private", dir / "public/escape");
  fs::create_symlink(dir / "public", dir / "link-to-public");
  const std::string base = "file://" + dir.string();
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {base + "/public/index.html", true},
      {base + "/public/sub/page.html?x=1#frag", true},
      {base + "/public/sub/../index.html", true},
      {"file://localhost" + dir.string() + "/public/index.html", true},
      {base + "/public", false},  // the folder itself
      {base + "/public/", false},
      {base + "/private/secret.html", false},
      {base + "/public/../private/secret.html", false},
      {base + "/public/%2e%2e/private/secret.html", false},
      {base + "/public/escape/secret.html", false},  // symlink out of public/
      {base + "/link-to-public/index.html", true},   // symlink into public/
      {base + "/publicity/index.html", false},
      {"file://otherhost" + dir.string() + "/public/index.html", false},
      {"file:relative/public/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isAllowedDocument(c.url, dir, "", 0), c.allowed) << c.url;
  EXPECT_FALSE(isAllowedDocument(base + "/public/index.html", "", "", 0)) << "no folder";
}

TEST(DocumentPolicy, MailServerOriginByHostAndPort) {
  struct Case {
    std::string url;
    std::string server;
    long long port;
    bool allowed;
  } cases[] = {
      {"https://mail.example.com/webmail/", "mail.example.com", 0, true},
      {"https://MAIL.example.com:443/x", "mail.example.com", 0, true},
      {"https://mail.example.com/", "  Mail.Example.com\n", 0, true},
      {"https://mail.example.com:8443/", "mail.example.com", 0, false},
      // The port setting counts when the server text names none.
      {"https://mail.example.com:8443/webmail/", "mail.example.com", 8443, true},
      {"https://mail.example.com/webmail/", "mail.example.com", 8443, false},
      {"https://mail.example.com:443/", "mail.example.com", 8443, false},
      {"https://mail.example.com/", "mail.example.com", -5, true},
      {"https://mail.example.com:4430/", "mail.example.com", 70000, false},
      // An explicit port in the server text wins over the setting.
      {"https://mail.example.com:9443/", "mail.example.com:9443", 8443, true},
      {"https://mail.example.com:8443/", "mail.example.com:9443", 8443, false},
      {"https://mail.example.com:9443/", "https://mail.example.com:9443/owa", 0, true},
      {"https://mail.example.com/", "mail.example.com:443", 8443, true},
      // Other schemes, other hosts.
      {"http://mail.example.com/", "mail.example.com", 0, false},
      {"http://mail.example.com:8443/", "mail.example.com", 8443, false},
      {"wss://mail.example.com/", "mail.example.com", 0, false},
      {"https://mail.example.com/", "http://mail.example.com", 0, false},
      {"https://evil.com/?mail.example.com", "mail.example.com", 0, false},
      {"https://mail.example.com.evil.com/", "mail.example.com", 0, false},
      {"https://evil.com/#https://mail.example.com/", "mail.example.com", 0, false},
      {"https://mail.example.com/", "", 0, false},
      {"https://mail.example.com/", "   ", 8443, false},
      // User information is not the host.
      {"https://mail.example.com@evil.com/", "mail.example.com", 0, false},
      {"https://mail.example.com:443@evil.com/", "mail.example.com", 0, false},
      {"https://evil.com\\@mail.example.com/", "mail.example.com", 0, false},
      {"https://user:secret@mail.example.com/", "mail.example.com", 0, true},
      {"https://mail.example.com/", "user@evil.com", 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isAllowedDocument(c.url, "/nonexistent", c.server, c.port), c.allowed)
        << c.url << " with server '" << c.server << "' port " << c.port;
}

TEST(DocumentPolicy, CurrentSettingsAndWebClientFolder) {
  auto& defaults = UserDefaults::standard();
  defaults.setObject("MacGap_server", Json("mail.example.com"));
  defaults.setObject("MacGap_port", Json(8443));
  EXPECT_TRUE(isAllowedDocument("https://mail.example.com:8443/", defaults));
  EXPECT_FALSE(isAllowedDocument("https://mail.example.com/", defaults));
  defaults.setObject("MacGap_port", Json("9443"));  // as a text field stores it
  EXPECT_TRUE(isAllowedDocument("https://mail.example.com:9443/", defaults));
  defaults.removeObjectForKey("MacGap_server");
  EXPECT_FALSE(isAllowedDocument("https://mail.example.com:9443/", defaults));

  const fs::path dir = testDirectory();
  writeFile(dir / "public/index.html", "x");
  webclient::setDirectory(dir);
  EXPECT_TRUE(isAllowedDocument(webclient::fileURL("public/index.html"), defaults));
  webclient::setDirectory({});
  EXPECT_FALSE(isAllowedDocument("file://" + (dir / "public/index.html").string(), defaults));
  EXPECT_TRUE(isAllowedDocument(webclient::fileURL("public/index.html"), defaults));
}

}  // namespace
}  // namespace wd::test
