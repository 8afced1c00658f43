// The proxy of Windows' Internet Settings: how its values are read (on every build) and, on
// Windows, that they come from the user's registry key.
#include <gtest/gtest.h>

#include <map>

#include "core/net/proxy.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tandor::net {
namespace {

// One case for proxy_from_internet_settings: the settings as the system stores them, a URL, and
// the expected proxy, where "" means a direct connection.
struct SettingsCase {
  const char* what;
  InternetSettings settings;
  const char* url;
  const char* proxy;  // "" = direct
};

TEST(InternetSettingsProxy, ReadsServerListAndBypassAsTheSystemDoes) {
  const SettingsCase cases[] = {
      {"off", {false, "proxy.congty.vn:8080", ""}, "https://ai.congty.com.vn/", ""},
      {"one proxy for every scheme",
       {true, "proxy.congty.vn:8080", ""},
       "https://ai.congty.com.vn/",
       "http://proxy.congty.vn:8080"},
      {"per scheme: https",
       {true, "http=p1:80;https=p2:3128", ""},
       "https://ai.congty.com.vn/",
       "http://p2:3128"},
      {"per scheme: http",
       {true, "http=p1:80;https=p2:3128", ""},
       "http://ai.congty.com.vn/",
       "http://p1:80"},
      {"per scheme without this one", {true, "http=p1:80", ""}, "https://ai.congty.com.vn/", ""},
      {"scheme names any case, spaces",
       {true, " HTTPS = p2:3128 ", ""},
       "https://a.vn/",
       "http://p2:3128"},
      {"a server with its scheme",
       {true, "https=https://p2:443", ""},
       "https://a.vn/",
       "https://p2:443"},
      {"<local> bypasses dotless hosts", {true, "p:1", "<local>"}, "http://intranet/", ""},
      {"<local> keeps dotted hosts", {true, "p:1", "<local>"}, "http://a.congty.vn/", "http://p:1"},
      {"wildcard suffix", {true, "p:1", "*.congty.vn;10.*"}, "https://ai.CONGTY.vn/", ""},
      {"wildcard prefix", {true, "p:1", "*.congty.vn;10.*"}, "http://10.1.2.3:8080/", ""},
      {"wildcard misses",
       {true, "p:1", "*.congty.vn"},
       "https://congty.vn.evil.com/",
       "http://p:1"},
      {"exact host", {true, "p:1", "127.0.0.1"}, "http://127.0.0.1:8775/", ""},
      {"IPv6 host", {true, "p:1", "::1"}, "http://[::1]:8775/", ""},
      {"not a URL", {true, "p:1", ""}, "http://exa mple/", ""},
      // Loopback goes direct without being listed, as on Windows, unless "<-loopback>" says not.
      {"loopback 127.0.0.1", {true, "p:1", ""}, "http://127.0.0.1:8775/", ""},
      {"loopback 127/8", {true, "p:1", "*.congty.vn"}, "http://127.1.2.3/", ""},
      {"loopback IPv6", {true, "p:1", ""}, "http://[::1]:8775/", ""},
      {"loopback by name", {true, "p:1", ""}, "http://LocalHost:8775/", ""},
      {"<-loopback>", {true, "p:1", "<-loopback>"}, "http://127.0.0.1:8775/", "http://p:1"},
      {"<-loopback> any case",
       {true, "p:1", "<local>; <-LOOPBACK>"},
       "http://[::1]/",
       "http://p:1"},
      {"a name that starts like loopback",
       {true, "p:1", ""},
       "http://127.0.0.1.congty.vn/",
       "http://p:1"},
      {"a name under localhost", {true, "p:1", ""}, "http://localhost.congty.vn/", "http://p:1"},
  };
  // SCOPED_TRACE tags any failure with the case's description.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(proxy_from_internet_settings(c.url, c.settings).proxy, c.proxy);
  }
}

TEST(InternetSettingsProxy, EnvironmentVariablesComeFirst) {
  // The system settings always name a proxy, so the test shows which source wins at each step.
  const InternetSettings system{true, "system:8080", ""};
  std::map<std::string, std::string> vars;
  const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // With no variable set, the system's proxy is used.
  EXPECT_EQ(choose_proxy("https://a.vn/", env, system).proxy, "http://system:8080");
  // no_proxy alone names no proxy: the system's settings still decide.
  vars["NO_PROXY"] = "b.vn";
  EXPECT_EQ(choose_proxy("https://a.vn/", env, system).proxy, "http://system:8080");
  vars["HTTPS_PROXY"] = "http://env:3128";
  // A scheme variable outranks the system settings, and is used the same way when there are no
  // system settings.
  EXPECT_EQ(choose_proxy("https://a.vn/", env, system).proxy, "http://env:3128");
  EXPECT_EQ(choose_proxy("https://a.vn/", env, std::nullopt).proxy, "http://env:3128");
}

#ifdef _WIN32
// The user's key of the Wine prefix (or of the Windows account) for the length of one test; what
// was there before is put back.
class InternetSettingsKey {
 public:
  // Opens (or creates) the user's Internet Settings key and records, for each of the three proxy
  // values, whether it exists, its type and up to 4096 bytes of its data.
  InternetSettingsKey() {
    RegCreateKeyExW(HKEY_CURRENT_USER, kPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                    nullptr);
    for (const wchar_t* name : {L"ProxyEnable", L"ProxyServer", L"ProxyOverride"}) {
      // `size` goes in as the buffer's capacity and comes back as the stored length, which the
      // destructor writes back.
      DWORD type = 0, size = sizeof(Saved::bytes);
      Saved saved;
      // Zero is ERROR_SUCCESS; a value that cannot be read is recorded as absent.
      saved.present = RegQueryValueExW(key_, name, nullptr, &type, saved.bytes, &size) == 0;
      saved.type = type;
      saved.size = size;
      saved_[name] = saved;
    }
  }
  // Puts each recorded value back, or deletes it if it was absent before, so the test leaves the
  // user's proxy as it found it.
  ~InternetSettingsKey() {
    for (const auto& [name, saved] : saved_) {
      if (saved.present)
        RegSetValueExW(key_, name.c_str(), 0, saved.type, saved.bytes, saved.size);
      else
        RegDeleteValueW(key_, name.c_str());
    }
    RegCloseKey(key_);
  }
  // Copying would restore the values and close the same key handle twice.
  InternetSettingsKey(const InternetSettingsKey&) = delete;
  InternetSettingsKey& operator=(const InternetSettingsKey&) = delete;

  void set(const wchar_t* name, DWORD value) {
    RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  // REG_SZ data is counted in bytes, including the terminating null. For example, L"p:1" is (3 +
  // 1) × 2 = 8 bytes.
  void set(const wchar_t* name, const std::wstring& value) {
    RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }

 private:
  static constexpr const wchar_t* kPath =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  struct Saved {
    bool present = false;
    DWORD type = 0;
    DWORD size = 0;
    BYTE bytes[4096] = {};
  };
  HKEY key_ = nullptr;
  std::map<std::wstring, Saved> saved_;
};

// Writes the three values through the real registry and reads them back through
// read_internet_settings. Then it turns the proxy off; the key's destructor restores the old
// values at scope exit.
TEST(InternetSettingsProxy, ComesFromTheUsersRegistryKey) {
  InternetSettingsKey key;
  key.set(L"ProxyEnable", 1);
  key.set(L"ProxyServer", L"http=proxy.congty.vn:8080;https=proxy.congty.vn:8443");
  key.set(L"ProxyOverride", L"*.noi-bo.vn;<local>");
  auto settings = read_internet_settings();
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->enabled);
  EXPECT_EQ(settings->server, "http=proxy.congty.vn:8080;https=proxy.congty.vn:8443");
  EXPECT_EQ(settings->bypass, "*.noi-bo.vn;<local>");
  EXPECT_EQ(proxy_from_internet_settings("https://ai.congty.com.vn/", *settings).proxy,
            "http://proxy.congty.vn:8443");

  // Only ProxyEnable changes here, so the reread settings must report the proxy as disabled.
  key.set(L"ProxyEnable", 0);
  settings = read_internet_settings();
  ASSERT_TRUE(settings);
  EXPECT_FALSE(settings->enabled);
}
#endif

}  // namespace
}  // namespace tandor::net
