/*
 * Holds the reply texts that the server puts into the "msg" field, each built once as a Qt string
 * with QStringLiteral. Because they are inline variables, every translation unit that includes the
 * header shares a single instance of each. Handlers pass them to fail() or Api::errorBody. The
 * ones that contain %1 need QString::arg before they are sent.
 */
#pragma once
#include <QString>

// The "msg" texts of replies, in the program's own Chinese wording: the client
// shows them as they are. "invalid token" stays in the replies that carry it,
// since clients look for that text.
namespace server::message {

inline const QString kWrongCredentials = QStringLiteral("邮箱或密码错误");
inline const QString kInvalidCode = QStringLiteral("验证码错误或已过期");
inline const QString kInvalidEmail = QStringLiteral("邮箱格式不正确");
inline const QString kIncompletePassword = QStringLiteral("密码需≥8位、含字母与数字、不含空格");
inline const QString kAnswerFirst = QStringLiteral("请先回答验证问题");
// %1 is a placeholder filled through QString::arg; if the text is sent unfilled, the client shows
// the literal %1.
inline const QString kLocked = QStringLiteral("登录失败次数过多，请 %1 分钟后再试");
inline const QString kBusy = QStringLiteral("服务器繁忙，请稍后再试");
inline const QString kTooManyRequests = QStringLiteral("操作过于频繁，请稍后再试");
inline const QString kMailNotConfigured = QStringLiteral("邮件服务未配置，请联系管理员");
inline const QString kMailFailed = QStringLiteral("验证码邮件发送失败，请稍后再试");
inline const QString kInternalError = QStringLiteral("服务器内部错误，请稍后再试");

// The first five texts below are the refusals the HTTP layer sends before a handler runs: 413,
// 431, 400, 404 and 415.
inline const QString kBodyTooLarge = QStringLiteral("请求内容过大");
inline const QString kHeaderTooLarge = QStringLiteral("请求头过大");
inline const QString kBadRequest = QStringLiteral("请求格式错误");
inline const QString kNoSuchEndpoint = QStringLiteral("没有这个接口");
inline const QString kEncodingRefused = QStringLiteral("不接受压缩或分块编码的请求内容");
inline const QString kEncryptedBodyRequired = QStringLiteral("请求内容须加密");
inline const QString kCannotOpenBody = QStringLiteral("无法解开加密的请求内容");
inline const QString kBodyNotObject = QStringLiteral("请求无效：内容不是 JSON 对象");
inline const QString kEmptyWord = QStringLiteral("请求无效：单词为空");
inline const QString kWordTooLong = QStringLiteral("请求无效：单词过长");
// The quoted %1 takes the field name, and so does the one in kFieldNotText, so both must go
// through QString::arg.
inline const QString kFieldNotNumber = QStringLiteral("请求无效：“%1”须为数字");
inline const QString kFieldNotText = QStringLiteral("请求无效：“%1”须为文本");
inline const QString kBlobNotBase64 = QStringLiteral("请求无效：“blob”不是 Base64");
inline const QString kWordNotFound = QStringLiteral("词库中没有这个单词");
inline const QString kVerificationRequired = QStringLiteral("请先完成人机验证");
inline const QString kDiagnosticsKeyMissing = QStringLiteral("服务器未配置诊断密钥");
inline const QString kCannotOpenDiagnostics = QStringLiteral("无法解开诊断数据");
inline const QString kNoVersionPublished = QStringLiteral("暂无可用的新版本");
inline const QString kNoSuchUpdateFile = QStringLiteral("没有这个更新文件");

} // namespace server::message
