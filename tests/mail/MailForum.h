// A forum for the mail tests: the content fixture with a state directory of its own (so
// the mail spool is private to the test) and a real SMTP sink named in the mail settings.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "content/ContentForum.h"
#include "frame/mglobal.h"
#include "platform/state.h"
#include "support/smtpsink.h"

namespace kdx::test {

class MailTest : public ContentTest {
  protected:
    TempDir state;
    SmtpSink sink;

    void SetUp() override {
        kdx::state::SetDirectory(state.str());
        Setting("[email_servername]", sink.Address());
        Setting("[email_senderemail]", "forum@example.org");
        Setting("[email_isenablenotification]", "1");
    }
    void TearDown() override {
        unsetenv("KELDRIX_BIN_DIR");
        kdx::state::SetDirectory("");
    }

    // Sets (or, with nullopt, removes) a cached setting.
    void Setting(const std::string& name, std::optional<std::string> body) {
        db.Exec("DELETE FROM KDXTConfigs WHERE Name='" + name + "'");
        if (body)
            db.Exec(
                "INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) "
                "VALUES ('" +
                name + "', '" + keldrix::mglobal::SqlQuote(*body) + "', 15, '', 0)");
    }

    // From now on kdxmail cannot be started: SendMail keeps each mail in failed/, where
    // Held() reads it, so a test sees exactly what the library handed to the mailer.
    void HoldMails() { setenv("KELDRIX_BIN_DIR", (state.path() / "no-bin").c_str(), 1); }
    std::filesystem::path Spool() const { return state.path() / "mail"; }
    std::vector<std::string> Held() const {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(Spool() / "failed", ec))
            if (e.path().extension() == ".mail") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        std::vector<std::string> texts;
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            texts.push_back(s.str());
        }
        return texts;
    }

    void Subscribe(const std::string& login, const std::string& address, int32_t message) {
        db.Exec("INSERT INTO KDXTEmailNotifications (UserID, MessageID, UserEmail) VALUES ('" +
                login + "', " + std::to_string(message) + ", '" + address + "')");
    }
    int64_t Subscriptions(int32_t message) {
        return Count("SELECT COUNT(*) FROM KDXTEmailNotifications WHERE MessageID=" +
                     std::to_string(message));
    }
};

// The five fields of a mailer text.
inline std::vector<std::string> Fields(const std::string& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        size_t at = text.find("@KDXIS@", start);
        fields.push_back(text.substr(start, at == std::string::npos ? at : at - start));
        if (at == std::string::npos) break;
        start = at + 7;
    }
    return fields;
}

}  // namespace kdx::test
