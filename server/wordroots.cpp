/*
 * Splits an English word into prefixes, a core and suffixes from fixed tables and turns the best
 * split into labelled lines. explainRoots strips at most one prefix, hands each remainder to
 * suffixChains for up to two suffixes, and scores each resulting core. A core counts if it is in
 * the root table, found through rootIndex, or if it is a free word that the caller's
 * WordClassLookup accepts, tried through coreSpellings and hasClass. consider keeps the highest
 * score, and only that split becomes lines. wordClassesOf separately reads the word-class tags at
 * the start of a meaning's lines.
 */
#include "server/wordroots.h"

#include <QRegularExpression>
#include <QSet>

namespace {

// An affix with its gloss. `free` lists the word classes a free-standing
// core must have for the affix to attach to it ("un" + a./v.: unhappy,
// undo); empty means the affix is only trusted on a root of the table
// (con + tent is not "together + tent").
struct Affix {
    const char* form;
    const char* gloss;
    // Space-separated class letters that hasClass compares with the lookup's classes; explainRoots
    // reads an empty string as refusing every free core.
    const char* free;
};

// Entries are referenced by address from rootIndex and from a Split, so the table must stay in
// static storage.
struct Root {
    const char* form;
    const char* gloss;
};

// Our own table of common English prefixes, suffixes and Latin/Greek roots
// with Chinese glosses.
const Affix kPrefixes[] = {
    {"anti", "反对，抗", "a n"},      {"auto", "自己，自动", "n a"},    {"bene", "好，善", ""},
    {"bi", "二，双", ""},             {"circum", "环绕", ""},           {"co", "共同", ""},
    {"col", "共同", ""},              {"com", "共同，一起", ""},        {"con", "共同，一起", ""},
    {"contra", "相反，反对", ""},     {"counter", "反，对抗", "n v"},   {"de", "向下，去除", ""},
    {"dis", "不，否定，分开", "v a n"}, {"e", "向外", ""},            {"en", "使，进入", ""},
    {"ex", "向外，出", ""},           {"extra", "超出，以外", "a"},     {"fore", "前，预先", "n v"},
    {"il", "不，无", ""},             {"im", "不，无；向内", ""},       {"in", "不，无；向内", ""},
    {"inter", "在…之间，相互", "n a v"}, {"intro", "向内", ""},        {"ir", "不，无", ""},
    {"mal", "坏，不良", ""},          {"micro", "微，小", "n"},         {"mis", "错误，坏", "v n"},
    {"mono", "单一", "n"},            {"multi", "多", "a n"},           {"non", "非，不", "n a"},
    {"ob", "相对，逆", ""},           {"out", "超过，向外", "v"},       {"over", "过度，在上", "v a n"},
    {"per", "贯穿，完全", ""},        {"post", "在后", "n a"},          {"pre", "在前，预先", "v n"},
    {"pro", "向前，支持", ""},        {"re", "再，回", "v"},            {"se", "分开", ""},
    {"semi", "半", "a n"},            {"sub", "在下，次", "n a"},       {"super", "超，在上", "n a"},
    {"sur", "超，在上", ""},          {"sym", "共同，相同", ""},        {"syn", "共同，相同", ""},
    {"tele", "远", "n"},              {"trans", "穿过，转移", ""},      {"tri", "三", ""},
    {"ultra", "超，极端", "a"},       {"un", "不，非；相反动作", "a v"}, {"under", "在下，不足", "v n"},
    {"uni", "单一", ""},              {"ab", "离开，去", ""},           {"ad", "向，往", ""},
    {"ac", "向，往", ""},             {"af", "向，往", ""},             {"ap", "向，往", ""},
    {"as", "向，往", ""},             {"at", "向，往", ""},             {"di", "分开", ""},
    {"dia", "穿过，对", ""},          {"manu", "手", ""},
};

const Affix kSuffixes[] = {
    {"able", "能…的，可…的", "v"},     {"ible", "能…的，可…的", ""},   {"al", "…的；…行为", "n"},
    {"ial", "…的", ""},               {"ance", "表示性质、状态", ""},  {"ence", "表示性质、状态", ""},
    {"ant", "…的；…的人", ""},        {"ent", "…的；…的人", ""},       {"ar", "…的；…的人", ""},
    {"ary", "…的；…的人或物、场所", ""}, {"ory", "…的；场所", ""},   {"ate", "使…；…的", ""},
    {"ation", "表示行为、结果", ""},  {"ition", "表示行为、结果", ""},  {"ion", "表示行为、结果", ""},
    {"tion", "表示行为、结果", ""},   {"sion", "表示行为、结果", ""},   {"dom", "表示状态、领域", "n a"},
    {"ee", "被…的人", ""},            {"er", "…的人或物", ""},          {"or", "…的人或物", ""},
    {"ator", "…的人或物", ""},        {"ful", "充满…的", "n"},          {"hood", "表示身份、时期", "n"},
    {"ic", "…的", ""},                {"ical", "…的", ""},              {"ify", "使…化", ""},
    {"ise", "使…化", ""},             {"ism", "主义，学说", "n a"},     {"ist", "…者，…家", "n"},
    {"ity", "表示性质、状态", ""},    {"ive", "…的，有…性质的", ""},   {"ative", "…的，有…性质的", ""},
    {"ize", "使…化", "a n"},          {"less", "无…的", "n"},           {"ly", "…地（副词）", "a"},
    {"ment", "表示行为、结果", "v"},  {"ness", "表示性质、状态", "a"},  {"ous", "…的，多…的", ""},
    {"ious", "…的，多…的", ""},       {"ship", "表示身份、关系", "n"},  {"ure", "表示行为、结果", ""},
    {"ure", "表示行为、结果", ""},    {"ward", "向…", ""},              {"ency", "表示性质、状态", ""},
    {"ancy", "表示性质、状态", ""},   {"logy", "…学", ""},              {"ology", "…学", ""},
    {"ile", "易…的", ""},             {"ule", "小", ""},                 {"ee", "被…的人", ""},
};

// A core matches only when it equals a form exactly, so "spect" matches and "spectr" does not.
const Root kRoots[] = {
    {"act", "做，行动"},      {"ag", "做，行动"},        {"am", "爱"},            {"ann", "年"},
    {"anim", "生命，心灵"},    {"aud", "听"},             {"audit", "听"},         {"bio", "生命"},
    {"cap", "拿，抓"},         {"capt", "拿，抓"},        {"cept", "拿，抓"},      {"ceiv", "拿，抓"},
    {"ced", "走"},             {"ceed", "走"},            {"cess", "走"},          {"cid", "落下；切"},
    {"cis", "切"},             {"claim", "喊叫"},         {"clam", "喊叫"},        {"clud", "关闭"},
    {"clus", "关闭"},          {"cord", "心"},            {"corp", "身体"},        {"cred", "相信"},
    {"cur", "跑；关心"},       {"curr", "跑"},            {"curs", "跑"},          {"dic", "说"},
    {"dict", "说"},            {"doc", "教"},             {"duc", "引导"},         {"duct", "引导"},
    {"dur", "持久"},           {"fac", "做"},             {"fact", "做"},          {"fect", "做"},
    {"fer", "带来，拿"},       {"fid", "相信"},           {"fin", "结束，界限"},   {"flect", "弯曲"},
    {"flex", "弯曲"},          {"flu", "流"},             {"form", "形状"},        {"fort", "强"},
    {"fract", "破"},           {"frag", "破"},            {"fus", "倾泻，熔"},     {"gen", "产生，种类"},
    {"grad", "步，级"},        {"gress", "走"},           {"graph", "写，画"},     {"gram", "写，画"},
    {"grat", "感激，高兴"},    {"hab", "有，住"},         {"hibit", "拿住"},       {"ject", "投掷"},
    {"jud", "判断"},           {"junct", "连接"},         {"jur", "发誓；法律"},   {"labor", "劳动"},
    {"lect", "选择，收集"},    {"leg", "法律；选"},       {"liber", "自由"},       {"loc", "地方"},
    {"log", "言，学说"},       {"loqu", "说"},            {"lud", "玩"},           {"lus", "玩"},
    {"magn", "大"},            {"man", "手"},             {"mand", "命令"},        {"mark", "记号"},
    {"medi", "中间"},          {"mem", "记忆"},           {"ment", "心智"},        {"merg", "沉，没"},
    {"meter", "测量"},         {"metr", "测量"},          {"migr", "迁移"},        {"min", "小；伸出"},
    {"mit", "送，放出"},       {"miss", "送，放出"},      {"mob", "动"},           {"mot", "动"},
    {"mov", "动"},             {"mort", "死"},            {"mult", "多"},          {"mun", "公共；服务"},
    {"nat", "出生"},           {"nov", "新"},             {"numer", "数"},         {"oper", "工作"},
    {"opt", "选择；看"},       {"pass", "通过；感情"},    {"path", "感情；疾病"},  {"ped", "脚；儿童"},
    {"pel", "推，驱"},         {"puls", "推，驱"},        {"pend", "悬挂；花费"},  {"pens", "悬挂；花费"},
    {"pet", "追求，寻求"},     {"phon", "声音"},          {"plic", "折叠"},        {"ply", "折叠"},
    {"pon", "放置"},           {"port", "拿，运"},        {"pos", "放置"},         {"posit", "放置"},
    {"press", "压"},           {"prehend", "抓住"},       {"prehens", "抓住"},     {"quir", "寻求"},
    {"quest", "寻求"},         {"quisit", "寻求"},        {"rupt", "破裂"},        {"scend", "爬"},
    {"sci", "知道"},           {"scrib", "写"},           {"script", "写"},        {"sect", "切"},
    {"sens", "感觉"},          {"sent", "感觉"},          {"sequ", "跟随"},        {"secut", "跟随"},
    {"serv", "服务；保持"},    {"sign", "记号"},          {"sist", "站立"},        {"sol", "单独；太阳"},
    {"solv", "松开"},          {"solut", "松开"},         {"son", "声音"},         {"spect", "看"},
    {"spic", "看"},            {"spir", "呼吸"},          {"sta", "站立"},         {"stat", "站立"},
    {"stit", "站立"},          {"struct", "建造"},        {"sum", "拿，取"},       {"sumpt", "拿，取"},
    {"tact", "接触"},          {"tain", "握，持"},        {"ten", "握，持"},       {"tend", "伸展"},
    {"tens", "伸展"},          {"terr", "土地"},        {"text", "编织"},
    {"tort", "扭曲"},          {"tract", "拉，拖"},       {"tribut", "给予"},      {"vac", "空"},
    {"val", "价值；强"},       {"ven", "来"},             {"vent", "来"},          {"vers", "转"},
    {"vert", "转"},            {"vid", "看"},             {"vis", "看"},           {"viv", "活"},
    {"vit", "生命"},           {"voc", "声音，叫"},       {"vok", "声音，叫"},     {"vol", "意志；卷"},
    {"volv", "卷，转"},        {"cycl", "圆，环"},        {"dem", "人民"},         {"geo", "地"},
    {"hydr", "水"},            {"psych", "心理"},         {"chron", "时间"},       {"photo", "光"},
    {"tele", "远"},            {"scope", "看，镜"},       {"polit", "城邦，政治"}, {"popul", "人民"},
    {"prim", "第一"},          {"rect", "直，正"},        {"reg", "统治；规则"},   {"rupt", "破裂"},
    {"simil", "相似"},         {"simul", "相似"},         {"speci", "种类；看"},   {"spond", "回应，承诺"},
    {"strict", "拉紧"},        {"strain", "拉紧"},        {"temp", "时间"},        {"tempor", "时间"},
    {"tract", "拉，拖"},       {"urb", "城市"},           {"ver", "真实"},         {"verb", "词语"},
};

// Built once on first use as a function-local static, whose initialisation C++ runs only once even
// across threads; when a form occurs twice, insert keeps the later entry.
const QHash<QString, const Root*>& rootIndex()
{
    static const QHash<QString, const Root*> index = [] {
        QHash<QString, const Root*> h;
        for (const Root& r : kRoots)
            h.insert(QLatin1String(r.form), &r);
        return h;
    }();
    return index;
}

// True when any of the word's classes is one of the space-separated letters in wanted, so "a v"
// with {"n","v"} gives true and an empty wanted always gives false.
bool hasClass(const char* wanted, const QStringList& classes)
{
    const QStringList w = QString::fromLatin1(wanted).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& c : classes)
        if (w.contains(c))
            return true;
    return false;
}

// A score of -1 means no core was accepted, and explainRoots treats that as no split; root stays
// null for a free core.
struct Split {
    QList<const Affix*> prefixes;
    QString core;
    const Root* root = nullptr;
    QList<const Affix*> suffixes; // outermost last
    int score = -1;
};

// Suffix chains of at most two suffixes that end the text; each result
// gives the remaining core and the suffixes in word order.
void suffixChains(const QString& text, QList<QPair<QString, QList<const Affix*>>>* out)
{
    // The unsuffixed text comes first, so a split with only a prefix is scored too.
    out->append({text, {}});
    for (const Affix& a : kSuffixes) {
        const QString s = QLatin1String(a.form);
        // At least three letters must remain before the suffix: "nation" with "ion" leaves "nat"
        // and is kept, while "tion" would leave "na" and is skipped.
        if (!text.endsWith(s) || text.size() - s.size() < 3)
            continue;
        const QString rest = text.left(text.size() - s.size());
        out->append({rest, {&a}});
        // The inner suffix is matched on what the outer one left, with the same three-letter
        // floor; "national" yields "nation" with {al} and "nat" with {ion, al}.
        for (const Affix& b : kSuffixes) {
            const QString t = QLatin1String(b.form);
            if (!rest.endsWith(t) || rest.size() - t.size() < 3)
                continue;
            out->append({rest.left(rest.size() - t.size()), {&b, &a}});
        }
    }
}

// Spellings of a free core before a suffix: happi -> happy, runn -> run,
// writ -> write.
QStringList coreSpellings(const QString& core, bool beforeSuffix)
{
    QStringList out{core};
    if (!beforeSuffix)
        return out;
    // A final i may stand for y: happi -> happy.
    if (core.endsWith(QLatin1Char('i')))
        out << core.left(core.size() - 1) + QLatin1Char('y');
    if (core.size() >= 3 && core.at(core.size() - 1) == core.at(core.size() - 2))
        out << core.left(core.size() - 1);
    // The order of this list is the order in which explainRoots tries the spellings, and it takes
    // the first one the lookup accepts.
    out << core + QLatin1Char('e');
    return out;
}

void consider(Split& best, const Split& candidate)
{
    // Only a strictly greater score replaces the best, so on a tie the candidate found first
    // stays: the unprefixed word before prefixed ones, then table order.
    if (candidate.score > best.score)
        best = candidate;
}

} // namespace

QStringList wordClassesOf(const QString& meaning)
{
    // A tag counts only at the start of the text or of a line, after optional blanks, and must end
    // in a dot; "adj." and "vt." still match because the engine backtracks past the shorter "a"
    // and "v".
    static const QRegularExpression tag(QStringLiteral("(?:^|\\n)\\s*(a|adj|n|v|vt|vi|adv)\\."));
    QStringList out;
    auto it = tag.globalMatch(meaning);
    while (it.hasNext()) {
        QString c = it.next().captured(1);
        // adj, vt and vi fold into a and v, so "vt. …\nvi. …" gives {"v"}, each class kept once in
        // order of first appearance.
        if (c == QLatin1String("adj"))
            c = QStringLiteral("a");
        else if (c == QLatin1String("vt") || c == QLatin1String("vi"))
            c = QStringLiteral("v");
        if (!out.contains(c))
            out << c;
    }
    return out;
}

QList<RootLine> explainRoots(const QString& word, const WordClassLookup& classes)
{
    // Only 5 to 30 lower-case ASCII letters are split; capitals or any other character give no
    // lines.
    static const QRegularExpression letters(QStringLiteral("^[a-z]{5,30}$"));
    if (!letters.match(word).hasMatch())
        return {};

    // The word itself comes first; each table prefix that starts the word and leaves at least
    // three letters adds one candidate, so at most one prefix is ever stripped.
    QList<QPair<QString, QList<const Affix*>>> withPrefix{{word, {}}};
    for (const Affix& p : kPrefixes) {
        const QString f = QLatin1String(p.form);
        if (word.startsWith(f) && word.size() - f.size() >= 3)
            withPrefix.append({word.mid(f.size()), {&p}});
    }

    Split best;
    for (const auto& pre : withPrefix) {
        QList<QPair<QString, QList<const Affix*>>> chains;
        suffixChains(pre.first, &chains);
        for (const auto& chain : chains) {
            const QString& core = chain.first;
            const int affixes = int(pre.second.size() + chain.second.size());
            // A word with no affix is never explained, even when the whole word is a root.
            if (affixes == 0)
                continue;
            Split s;
            s.prefixes = pre.second;
            s.suffixes = chain.second;
            // Root splits score 1000 plus ten per core letter minus the affix count, while free
            // splits stay below 400 for a word of at most 30 letters, so any root split wins. In
            // "inspection", "in" + "spect" + "ion" scores 1000 + 50 - 2 = 1048; "spec" before
            // "tion" is no root.
            if (const Root* r = rootIndex().value(core)) {
                s.core = core;
                s.root = r;
                s.score = 1000 + core.size() * 10 - affixes;
                consider(best, s);
                continue;
            }
            // A free core needs every affix to accept its word class, and
            // only one suffix directly on it.
            if (core.size() < 3 || chain.second.size() > 1 || !classes)
                continue;
            // Testing the first character is enough to find an empty free list, and a single affix
            // with an empty list rules out the free core.
            bool freeOk = true;
            for (const Affix* a : pre.second)
                freeOk = freeOk && *a->free;
            for (const Affix* a : chain.second)
                freeOk = freeOk && *a->free;
            if (!freeOk)
                continue;
            // With a lookup that knows "happy" as "a" but not "unhappy", "unhappiness" gives un +
            // "happi" + ness. "happi" is unknown, and "happy" fits both "a v" and "a", scoring 100
            // + 50 - 2 = 148. The loop stops there, so "happie" is never tried.
            for (const QString& spelling : coreSpellings(core, !chain.second.isEmpty())) {
                const QStringList c = classes(spelling);
                if (c.isEmpty())
                    continue;
                bool fits = true;
                for (const Affix* a : pre.second)
                    fits = fits && hasClass(a->free, c);
                for (const Affix* a : chain.second)
                    fits = fits && hasClass(a->free, c);
                if (!fits)
                    continue;
                // The core holds the accepted spelling rather than the letters cut from the word,
                // and root stays null.
                s.core = spelling;
                s.score = 100 + spelling.size() * 10 - affixes;
                consider(best, s);
                break;
            }
        }
    }
    QList<RootLine> out;
    if (best.score < 0)
        return out;
    // Lines follow word order: prefixes, then the root, then suffixes. A free core gets no line of
    // its own, so "inspection" gives "in-=…", "spect=…", "-ion=…" while a free split lists only
    // its affixes.
    for (const Affix* p : best.prefixes)
        out.append({QStringLiteral("前缀"), QStringLiteral("%1-=%2").arg(QLatin1String(p->form), QString::fromUtf8(p->gloss))});
    if (best.root)
        out.append({QStringLiteral("词根"),
                    QStringLiteral("%1=%2").arg(QLatin1String(best.root->form), QString::fromUtf8(best.root->gloss))});
    for (const Affix* s : best.suffixes)
        out.append({QStringLiteral("后缀"), QStringLiteral("-%1=%2").arg(QLatin1String(s->form), QString::fromUtf8(s->gloss))});
    return out;
}
