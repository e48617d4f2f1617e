// The station's job-signing key pair (Ed25519, libsodium): the engineer's secret key
// signs the digest of each job `job new` writes; `run` verifies it with the public key,
// so that operators can run jobs but not make or alter them. The keys live in the
// station folder's keys/ (QARVEL_STATION_DIR, else /etc/qarvel, on Windows
// %ProgramData%\qarvel): job-signing.key (secret: mode 0600; on Windows its owner and
// Administrators only) and job-signing.pub (readable by every account). Neither key nor signature
// is ever shown; the public key's fingerprint names it.
#pragma once

#include <string>

// The station folder when QARVEL_STATION_DIR does not name one: /etc/qarvel, on Windows
// the ledger's station folder, %ProgramData%\qarvel (SystemStationDirectory).
std::string DefaultStationFolder();
// The folder of the station's keys; empty when there is none.
std::string StationKeyFolder();
std::string SecretKeyPath();
std::string PublicKeyPath();

// Makes the key pair; never over an existing one. Empty, or why not; fingerprint is the
// new public key's.
std::string MakeSigningKeys(std::string& fingerprint);

// Whether the station has a public key set up (its file exists).
bool StationSignsJobs();

// Signs digest (hex) with the station's secret key: empty, or why it cannot (no key, not
// readable by this account). signature is hex, fingerprint the public key's.
std::string SignJobDigest(const std::string& digest, std::string& signature,
                          std::string& fingerprint);

// Verifies signature of digest with the station's public key: empty, or why it does not
// hold. fingerprint is the station key's.
std::string VerifyJobSignature(const std::string& digest, const std::string& signature,
                               std::string& fingerprint);
