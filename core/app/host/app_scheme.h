#pragma once

#include <QWebEngineUrlSchemeHandler>

namespace tandor::host {

// The interface is served from the resources compiled into the program under the custom scheme
// "tandor://app/": nothing comes from the network or from files outside the program.
inline constexpr const char* kAppScheme = "tandor";
inline constexpr const char* kAppEntry = "tandor://app/index.html";

// Must run before the QApplication is created.
void register_app_scheme();

class AppSchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace tandor::host
