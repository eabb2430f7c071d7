// The texts the updater shows, in the system's own words, and the name of
// its lock file. Immutable; thread-safe.
#pragma once

namespace updldb {
namespace texts {

// The program's title and version; the display name heads every message.
inline constexpr char16_t kTitle[] = u"データベース更新ツール";
inline constexpr char16_t kVersion[] = u"2.06";
inline constexpr char16_t kDisplayName[] = u"データベース更新ツール Ver.2.06";

inline constexpr char16_t kServerRunning[] =
    u"Korvex Lodestarが起動中はデータベースファイルを更新できません。\nKorvex "
    u"Lodestarを終了して下さい。";
inline constexpr char16_t kReadFailed[] = u"データベースの読み込みに失敗しました。";
// %d: the failed job's code.
inline constexpr char16_t kUpdateFailed[] =
    u"データベースの更新に失敗しました。\nerror : %d\n\n[再試行]ボタンをクリックしてください。"
    u"再試行を繰り返しても改善しない場合は\n上記のエラーコードを弊社へお問い合わせください。";
inline constexpr char16_t kUpdateCancelled[] = u"データベースの更新を中止しました。";
inline constexpr char16_t kCreating[] = u"データベースを作成しています。";
inline constexpr char16_t kBackingUp[] = u"データベースをバックアップしています。";
inline constexpr char16_t kUpdating[] = u"データベースを更新しています。";
inline constexpr char16_t kFileHeading[] = u"更新するデータベースファイル";
inline constexpr char16_t kFileNotFound[] = u"データベースファイルが見つかりませんでした。";
// %d: the stored version.
inline constexpr char16_t kNewest[] = u"データベース(Ver. %d)は最新バージョンです。";
inline constexpr char16_t kAskUpdate[] = u"データベース(Ver. %d)を更新しますか？";

// The backup could not be put back; the database and the backup are where
// the message says. Followed by a line with the backup's path.
inline constexpr char16_t kRestoreFailed[] =
    u"バックアップからデータベースを復元できませんでした。\nバックアップファイル:";

}  // namespace texts

// The updater's own lock file in the runtime folder: held while it runs.
inline constexpr char kUpdaterLockName[] = "UpdateLdDb.lock";

}  // namespace updldb
