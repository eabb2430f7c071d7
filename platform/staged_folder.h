// A folder that appears under its name only whole: it is filled under a
// name no reader looks for (".<name>.partial-XXXXXX" beside it), flushed to
// disk, and renamed into place in one step. Whatever ends its maker first (a
// kill, a closed terminal, a power cut) leaves at most that hidden folder,
// never a cut-short one under the real name; RemoveAbandoned clears such
// leftovers. The backups are made so, since a damaged database is put back
// from whichever of them is newest.
//
// The maker holds an flock on its staged folder while it lives, so that
// RemoveAbandoned, run by another program on the same parent, takes only the
// folders of makers that have ended.
//
// Thread-safety: one object per thread; RemoveAbandoned from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

class StagedFolder {
 public:
  // Makes the staged folder for <parent>/<name> (owner-only, 0700; the
  // parent must exist). Null with errno in `error` when it cannot.
  static std::unique_ptr<StagedFolder> Make(const std::string& parent, const std::string& name,
                                            int* error);
  // Removes the staged folder with everything in it, unless it was moved
  // into place.
  ~StagedFolder();
  StagedFolder(const StagedFolder&) = delete;
  StagedFolder& operator=(const StagedFolder&) = delete;

  // Where the content is written until MoveIntoPlace.
  const std::string& path() const { return staged_; }
  // <parent>/<name>: where it appears.
  const std::string& final_path() const { return final_; }

  // Flushes every file in the folder and the folder itself to disk, renames
  // it to final_path() (never over anything already there: EEXIST) and
  // flushes the parent, so the name survives a power cut. 0, or the errno of
  // the step that failed, the folder then still staged (a failed flush of
  // the parent fails nothing: the folder is in place).
  int MoveIntoPlace();

  // Removes the staged folders in `parent` whose maker has ended; those of a
  // living maker stay. Taken are only folders named ".<name>.partial-" and
  // six of mkdtemp's characters whose <name> `is_name` accepts: the makers'
  // own form, so that a look-alike someone else keeps there stays. `parent`
  // may be a link to the folder (backups on another disk); entries in it are
  // never followed.
  static void RemoveAbandoned(const std::string& parent,
                              const std::function<bool(const std::string& name)>& is_name);

 private:
  StagedFolder(std::string parent, std::string staged, std::string final, int fd);

  std::string parent_;
  std::string staged_;
  std::string final_;
  int fd_;  // the staged folder, flock held
  bool placed_ = false;
};

}  // namespace platform
