// A test CA with a server certificate for 127.0.0.1 and update settings that trust it.
#pragma once

#include "support/scratch_dir.h"
#include "support/test_ca.h"
#include "update/support/update_server.h"
#include "update/update_settings.h"

#include <gtest/gtest.h>
#include <memory>

namespace nimbrel::test {

class HttpsFixture : public ::testing::Test {
protected:
    HttpsFixture() : ca(dir.path()), cert(ca.issue("server", "IP:127.0.0.1")) {}

    // Starts the server with these routes (path -> list of responses).
    UpdateServer& serve(const nlohmann::json& routes) {
        server = std::make_unique<UpdateServer>(dir.path(), cert, routes);
        return *server;
    }

    // Settings for running version `version` whose one endpoint is `path_template` on the
    // server.
    UpdateSettings settings_for(const std::string& path_template,
                                const std::string& version = "1.0.0") const {
        UpdateSettings s;
        s.endpoints = {server->url(path_template)};
        s.pubkey = "";
        s.install_mode = config::InstallMode::Quiet;
        s.installer_kind = std::nullopt;
        s.current_version = *parse_version(version);
        s.ca_file = ca.ca_file();
        return s;
    }

    ScratchDir dir;
    TestCa ca;
    ServerCert cert;
    std::unique_ptr<UpdateServer> server;
};

} // namespace nimbrel::test
