#pragma once
#include <QLatin1String>

// Keys of the JSON bodies both sides write and read.
namespace protocol::key {

// Every reply: {"code": int, "message": text, "data": object}.
inline constexpr QLatin1String kCode("code");
inline constexpr QLatin1String kMessage("message");
inline constexpr QLatin1String kData("data");

// Lookup request; "word" also heads the entry in the reply.
inline constexpr QLatin1String kWord("word");
inline constexpr QLatin1String kHumanConf("human_conf");

// Lookup reply entry (protocol/lookupentry.h).
inline constexpr QLatin1String kPhonetic("phonetic");
inline constexpr QLatin1String kMeaning("meaning");
inline constexpr QLatin1String kFrequency("frequency");
inline constexpr QLatin1String kExZhongkao("ex_zhongkao");
inline constexpr QLatin1String kExGaokao("ex_gaokao");
inline constexpr QLatin1String kExGaokaoPlus("ex_gaokao_plus");
inline constexpr QLatin1String kExSij("ex_sij");
inline constexpr QLatin1String kExLiuji("ex_liuji");
inline constexpr QLatin1String kExYanjiu("ex_yanjiu");
inline constexpr QLatin1String kExIelts("ex_ielts");
inline constexpr QLatin1String kExToefl("ex_toefl");
inline constexpr QLatin1String kBaseWord("base_word");
inline constexpr QLatin1String kInflectType("inflect_type");
inline constexpr QLatin1String kEtymologyList("etymology_list");
inline constexpr QLatin1String kLabel("label");
inline constexpr QLatin1String kText("text");
// Older flat forms of the etymology and the example, still read.
inline constexpr QLatin1String kRootAffix("root_affix");
inline constexpr QLatin1String kEtymology("etymology");
inline constexpr QLatin1String kExample("example");

// Challenges: the "data" of a 501/502 lookup reply and of a 403 login reply,
// and the answers sent to verify them.
inline constexpr QLatin1String kPendingWord("pending_word");
inline constexpr QLatin1String kChallenge("challenge");
inline constexpr QLatin1String kPow("pow");
inline constexpr QLatin1String kType("type");
inline constexpr QLatin1String kQuestion("question");
inline constexpr QLatin1String kTargetX("target_x");
inline constexpr QLatin1String kTolerance("tolerance");
inline constexpr QLatin1String kNonce("nonce");
inline constexpr QLatin1String kDifficulty("difficulty");
inline constexpr QLatin1String kSolution("solution");
// Answers to a lookup's arithmetic question and slider puzzle.
inline constexpr QLatin1String kAnswer("answer");
inline constexpr QLatin1String kSliderX("slider_x");

// Learning progress.
inline constexpr QLatin1String kFirstUseDate("first_use_date");
inline constexpr QLatin1String kTotalLookups("total_lookups");
inline constexpr QLatin1String kLearnedCount("learned_count");

// Accounts.
inline constexpr QLatin1String kToken("token");
inline constexpr QLatin1String kEmail("email");
inline constexpr QLatin1String kPassword("password");
inline constexpr QLatin1String kClientVersion("client_version");
inline constexpr QLatin1String kMathAnswer("math_answer");
inline constexpr QLatin1String kEmailCode("email_code");
inline constexpr QLatin1String kResetCode("reset_code");
inline constexpr QLatin1String kNewPassword("new_password");
// Optional in login and registration: what kind of client the session is
// (protocol/presence.h); a desktop when absent.
inline constexpr QLatin1String kClientType("client_type");

// Presence: the "data" of the online reply is {"tip": {"other_type",
// "last_seen"}}, "tip" empty when no other session is online; the kick body
// names the kind of session to end, the reply counts them.
inline constexpr QLatin1String kTip("tip");
inline constexpr QLatin1String kOtherType("other_type");
inline constexpr QLatin1String kLastSeen("last_seen");
inline constexpr QLatin1String kTargetType("target_type");
inline constexpr QLatin1String kEnded("ended");

// Diagnostics heartbeat: client version, seconds since the epoch, the
// heartbeat flag and the sealed log slice (protocol/diagblob.h) in Base64.
inline constexpr QLatin1String kVersion("v");
inline constexpr QLatin1String kTimestamp("ts");
inline constexpr QLatin1String kHeartbeat("hb");
inline constexpr QLatin1String kBlob("blob");

} // namespace protocol::key
