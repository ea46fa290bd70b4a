// The state directory of a running installation and the paths inside it.
// The host (or a test) sets the directory once at start; every layer derives its paths here.
//
//   DIR/registry.db   the machine store (registry layer, web aliases)
//   DIR/machine.key   the machine key (crypto::MachineKey), mode 0600
//   DIR/install       the base installation directory
//   DIR/site          the installation's own site (new-forum page)
//   DIR/mail          the mail spool (DIR/mail/failed for mails that could not be sent)
//
// SetDirectory is not thread-safe (call it before serving); the getters are.
#pragma once

#include <cstdint>
#include <string>

namespace kdx::state {

void SetDirectory(const std::string& dir);
// The directory, without a trailing "/"; empty when none was set (the KELDRIX_STATE_DIR
// environment variable is used then, if set).
std::string Directory();
std::string RegistryPath();
std::string MachineKeyPath();
std::string InstallDirectory();
std::string SiteDirectory();
std::string MailSpoolDirectory();

// Largest uploaded file stored (bytes); a setting of the host, 10 MiB by default.
void SetUploadLimit(uint64_t bytes);
uint64_t UploadLimit();

}  // namespace kdx::state
