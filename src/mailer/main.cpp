// kdxmail: sends the mails the forum spools.
//
//   kdxmail FILE                  sends one spool file (the forum starts it so)
//   kdxmail --state DIR --retry   sends again the failed mails of that state directory
//
// Exit status: 0 when everything was sent, 1 when a mail is kept in failed/ (and, for one
// FILE, when it was set aside in refused/), 2 on a usage error. A retry that only sets mails
// aside succeeds: nothing is left for the next one. Messages go to standard error and never
// hold a subject or a body.
#include <cstdio>
#include <cstring>
#include <string>

#include "mailer/SmtpClient.h"
#include "mailer/Spool.h"
#include "platform/state.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: kdxmail FILE\n"
                 "       kdxmail --state DIR --retry\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string stateDir, file;
    bool retry = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--state") == 0 && i + 1 < argc) {
            stateDir = argv[++i];
        } else if (std::strcmp(argv[i], "--retry") == 0) {
            retry = true;
        } else if (argv[i][0] != '-' && file.empty()) {
            file = argv[i];
        } else {
            return Usage();
        }
    }
    if (retry == !file.empty()) return Usage();
    kdx::mailer::InitCurl();

    if (retry) {
        if (!stateDir.empty()) kdx::state::SetDirectory(stateDir);
        if (kdx::state::Directory().empty()) return Usage();
        kdx::mailer::RetryResult r = kdx::mailer::RetryFailed(kdx::state::MailSpoolDirectory());
        if (!r.error.empty()) {
            std::fprintf(stderr, "kdxmail: %s\n", r.error.c_str());
            return 1;
        }
        std::fprintf(
            stderr, "kdxmail: %d sent, %d still failed, %d set aside in %s\n", r.sent, r.failed,
            r.refused,
            (kdx::state::MailSpoolDirectory() + "/" + kdx::mailer::kRefusedDirectory).c_str());
        return r.failed == 0 ? 0 : 1;
    }

    kdx::mailer::SendResult r = kdx::mailer::SendSpoolFile(file);
    switch (r.outcome) {
        case kdx::mailer::Outcome::kSent:
            return 0;
        case kdx::mailer::Outcome::kBusy:
            std::fprintf(stderr, "kdxmail: %s is being sent by another kdxmail\n", file.c_str());
            return 0;
        case kdx::mailer::Outcome::kFailed:
        case kdx::mailer::Outcome::kRefused:
            std::fprintf(stderr, "kdxmail: %s: %s\n", file.c_str(), r.reason.c_str());
            return 1;
    }
    return 1;
}
