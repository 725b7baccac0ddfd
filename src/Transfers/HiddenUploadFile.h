#pragma once

#include "Models/Outcome.h"
#include "Services/ServiceConnection.h"
#include "Services/SshClient.h"

#include <optional>

// What every upload that writes a hidden ".{ID}.part" beside its target does around that file:
// whether the target takes one at all, its name, whether it may stand in for the old file, and
// what becomes of it when the upload does not put it in place.
class HiddenUploadFile final
{
public:
    HiddenUploadFile() = delete;

    // A link is written through, as an editor saving in place would; so is anything that is
    // not a plain file, and a file the server will not describe. `existing` is the target's
    // LSTAT; a target that is not there takes a hidden file.
    static bool takesHiddenFile(const Outcome<DirEntry> &existing);
    // A fresh hidden name in the target's folder.
    static QString besideName(const QString &target);
    // Whether the hidden file can stand in for the existing target `old`: same owner and group,
    // writable by its owner, and given its permission bits.
    static bool canReplace(SshClient &client, const DirEntry &old, SshClient::FileHandle temporary);
    static bool isNoSuchFile(const Error &error);
    // The open that creates the hidden file failed with `error`. When the connection went
    // before its answer came, the server may have made the file all the same: it is then
    // remembered for the next connection to this server to remove. Gives whether it was.
    static bool rememberIfCut(SshClient *client, ServiceConnection &owner, const QString &temporary,
                              const QString &target, const Error &error);
    // The hidden file is not wanted: removed while the server answers, else remembered for the
    // next connection of `owner`, the connection that created it. `registered` says whether it
    // was among `owner`'s temporary files; `replacing` that it was being put in place. Gives
    // the error to report, which then says what was left.
    static std::optional<Error> discard(SshClient *client, ServiceConnection &owner,
                                        const QString &temporary, const QString &target,
                                        bool registered, bool replacing,
                                        const std::optional<Error> &error);
};
