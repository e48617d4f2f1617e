// What the window remembers between runs: the folder each kind of file was last chosen
// from. Nothing of the programmer's operation is stored.
#pragma once

#include <memory>
#include <string>

enum class FolderKind { kImages, kLogs };

// Where the remembered folders are kept (a settings file; a fake in tests).
class FolderStore {
 public:
  virtual ~FolderStore() = default;
  // The folder last stored for kind; empty when none was (or the store cannot be read).
  virtual std::string Load(FolderKind kind) = 0;
  // Stores it for this run and the next ones; a store that cannot be written keeps quiet
  // (a folder to start in is a convenience, not the operator's work).
  virtual void Save(FolderKind kind, const std::string& folder) = 0;
};

// The settings file at path (UTF-8), group [folders], keys images and logs, in the INI form
// the Linux dialog has always written there; rewritten whole on every change.
std::unique_ptr<FolderStore> MakeSettingsFileStore(std::string path);

// The program's settings file for this user: on Linux $XDG_CONFIG_HOME (else ~/.config)
// /qarvel/QuilletPromTool.conf, on Windows %APPDATA%\qarvel\QuilletPromTool.ini
// (settings_path_posix.cpp, settings_path_win32.cpp); empty when there is no such place.
std::string DefaultSettingsPath();

// The folder holding filePath (UTF-8, either kind of slash on Windows); empty for a bare
// name.
std::string FolderOf(const std::string& filePath);
