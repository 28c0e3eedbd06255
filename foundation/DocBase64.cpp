/*
 * Implements the site codec over kDocBase64Symbols. Encoding turns text into UTF-8 and passes it
 * through base64core with the site table. Decoding goes back through a decode table built once,
 * checks the result as strict UTF-8, and lets only ASCII input reach the table. Parameter maps are
 * packed as form text before they are encoded, and DES runs through a crypto library opened at run
 * time. DocBase64 and CommonFunc share every helper here, and each builds its own decode table
 * from the same symbols; the only state kept between calls is those lazily built tables and the
 * DES cipher.
 */
#include "DocBase64.h"

#include "Base64Core.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringDecoder>
#include <QtGlobal>

#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/provider.h>

#include <dlfcn.h>

#include <memory>

namespace qn {

namespace {

// Built on the first decode; a function-local static is initialised once
// even when two threads decode first at the same moment.
const base64core::DecodeTable &docDecodeTable()
{
    static const base64core::DecodeTable table = base64core::makeDecodeTable(kDocBase64Symbols);
    return table;
}

const base64core::DecodeTable &commonFuncDecodeTable()
{
    static const base64core::DecodeTable table = base64core::makeDecodeTable(kDocBase64Symbols);
    return table;
}

// Copies each UTF-16 unit into one byte of an array sized to the text up front. Every unit must
// fit in seven bits, and the first one that does not ends the copy with absent rather than a
// shortened result.
std::optional<QByteArray> asciiBytes(const QString &text)
{
    QByteArray ascii;
    ascii.resize(text.size());
    char *out = ascii.data();
    for (QChar c : text) {
        if (c.unicode() > 0x7F)
            return std::nullopt;
        *out++ = static_cast<char>(c.unicode());
    }
    return ascii;
}

// Strict UTF-8: overlong forms, surrogates and truncated sequences fail.
// A leading byte-order mark is kept so the round trip is exact.
std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Empty and absent text both give "" without calling base64core, so the two cannot be told apart
// afterwards.
QString encodeText(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return QString();
    return QString::fromLatin1(base64core::encode(text->toUtf8(), kDocBase64Symbols, true));
}

// Every failure before the UTF-8 step gives "": absent or empty input, non-ASCII text, or symbols
// the table rejects. Only bytes that decode but are not valid UTF-8 give absent.
std::optional<QString> decodeText(const std::optional<QString> &text, const base64core::DecodeTable &table)
{
    if (!text || text->isEmpty())
        return QString();
    const std::optional<QByteArray> ascii = asciiBytes(*text);
    if (!ascii)
        return QString();
    const std::optional<QByteArray> bytes = base64core::decodeLenient(*ascii, table);
    if (!bytes)
        return QString();
    return strictUtf8(*bytes);
}

// Booleans are handled on their own because QVariant::toString would give "true" or "false". Every
// other type uses QVariant's own text, so 3 becomes "3" and 2.5 becomes "2.5".
QString formValue(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    return value.toString();
}

// DES lives in the crypto library's legacy provider; a library context of
// our own loads it without changing what the rest of the process sees.
// The library is opened the first time DES is needed rather than linked:
// only site data uses DES, and loading it would cost every launch. Its
// name carries the shared-library version of the headers compiled against.
#define QN_CRYPTO_STR_(x) #x
// The two-level macro expands OPENSSL_SHLIB_VERSION before turning it into a string; a single #
// would produce the macro's name instead of its value.
#define QN_CRYPTO_STR(x) QN_CRYPTO_STR_(x)
constexpr char kCryptoLibrary[] = "libcrypto.so." QN_CRYPTO_STR(OPENSSL_SHLIB_VERSION);

// A function of the opened library, typed by the header's own declaration,
// so a signature that does not fit fails to compile.
#define QN_CRYPTO_FN(lib, name) reinterpret_cast<decltype(&::name)>(dlsym(lib, #name))

// Holds everything desRun needs from the library: a library context, the fetched DES-ECB cipher,
// and the per-call context and cipher functions. desRun checks only cipher, which is set last, so
// a non-null cipher means every function pointer is filled in.
struct DesCipher {
    OSSL_LIB_CTX *libctx = nullptr;
    EVP_CIPHER *cipher = nullptr; // fetched only once every function below is found
    decltype(&::EVP_CIPHER_CTX_new) ctxNew = nullptr;
    decltype(&::EVP_CIPHER_CTX_free) ctxFree = nullptr;
    decltype(&::EVP_CipherInit_ex2) init = nullptr;
    decltype(&::EVP_CIPHER_CTX_set_padding) setPadding = nullptr;
    decltype(&::EVP_CipherUpdate) update = nullptr;
    decltype(&::EVP_CipherFinal_ex) finish = nullptr;
};

const DesCipher &desCipher()
{
    // Loaded once under the static-initialisation guard. Any failure leaves the struct with a null
    // cipher, and because the static is never rebuilt, DES stays unavailable for the rest of the
    // process with no second attempt.
    static const DesCipher des = [] {
        DesCipher d;
        // Never closed: the cipher lives as long as the process.
        void *lib = dlopen(kCryptoLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            qWarning("DES unavailable: %s", dlerror());
            return d;
        }
        const auto libCtxNew = QN_CRYPTO_FN(lib, OSSL_LIB_CTX_new);
        const auto providerLoad = QN_CRYPTO_FN(lib, OSSL_PROVIDER_load);
        const auto cipherFetch = QN_CRYPTO_FN(lib, EVP_CIPHER_fetch);
        d.ctxNew = QN_CRYPTO_FN(lib, EVP_CIPHER_CTX_new);
        d.ctxFree = QN_CRYPTO_FN(lib, EVP_CIPHER_CTX_free);
        d.init = QN_CRYPTO_FN(lib, EVP_CipherInit_ex2);
        d.setPadding = QN_CRYPTO_FN(lib, EVP_CIPHER_CTX_set_padding);
        d.update = QN_CRYPTO_FN(lib, EVP_CipherUpdate);
        d.finish = QN_CRYPTO_FN(lib, EVP_CipherFinal_ex);
        if (!libCtxNew || !providerLoad || !cipherFetch || !d.ctxNew || !d.ctxFree || !d.init || !d.setPadding ||
            !d.update || !d.finish) {
            qWarning("DES unavailable: %s lacks a function it needs", kCryptoLibrary);
            return d;
        }
        d.libctx = libCtxNew();
        if (!d.libctx)
            return d;
        providerLoad(d.libctx, "default");
        providerLoad(d.libctx, "legacy");
        // If the legacy provider did not load, this fetch gives null, and desRun then reports DES
        // as unavailable by returning absent.
        d.cipher = cipherFetch(d.libctx, "DES-ECB", nullptr);
        return d;
    }();
    return des;
}

std::optional<QByteArray> desRun(const QByteArray &data, const QString &keyText, bool encrypt)
{
    const DesCipher &des = desCipher();
    if (!des.cipher)
        return std::nullopt;
    // Key text is cut to its first 8 UTF-8 bytes and padded with zeros when shorter, so
    // "abcdefghij" and "abcdefgh" give the same key.
    unsigned char key[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    const QByteArray keyBytes = keyText.toUtf8();
    std::copy_n(keyBytes.constData(), std::min<qsizetype>(8, keyBytes.size()), key);

    // The context is freed through the library's own free function on every return path, including
    // the failures below.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(des.ctxFree)> ctx(des.ctxNew(), des.ctxFree);
    if (!ctx || des.init(ctx.get(), des.cipher, key, nullptr, encrypt ? 1 : 0, nullptr) != 1)
        return std::nullopt;
    // Padding is on, so encryption always adds 1 to 8 bytes of PKCS#7 padding, and decryption
    // checks that padding and strips it in the final step.
    des.setPadding(ctx.get(), 1);

    QByteArray out;
    // One extra block of room is needed because encrypting 16 bytes yields 24, a full block of
    // padding; the buffer is cut to the true length at the end.
    out.resize(data.size() + 8);
    auto *dst = reinterpret_cast<unsigned char *>(out.data());
    int written = 0;
    int tail = 0;
    // EVP counts in int; process the input in slices so any size fits.
    constexpr qsizetype kSlice = 1 << 30;
    for (qsizetype at = 0; at < data.size(); at += kSlice) {
        const int len = static_cast<int>(std::min<qsizetype>(kSlice, data.size() - at));
        int n = 0;
        if (des.update(ctx.get(), dst + written, &n, reinterpret_cast<const unsigned char *>(data.constData() + at), len) != 1)
            return std::nullopt;
        written += n;
    }
    // The final call writes the padded last block when encrypting, or checks and removes the
    // padding when decrypting. A padding check that fails here gives absent.
    if (des.finish(ctx.get(), dst + written, &tail) != 1)
        return std::nullopt;
    out.resize(written + tail);
    return out;
}

} // namespace

QString DocBase64::base64StringFromText(const std::optional<QString> &text)
{
    return encodeText(text);
}

std::optional<QString> DocBase64::textFromBase64String(const std::optional<QString> &text)
{
    return decodeText(text, docDecodeTable());
}

QString DocBase64::base64EncodedStringFrom(const QByteArray &bytes)
{
    return QString::fromLatin1(base64core::encode(bytes, kDocBase64Symbols, true));
}

// Returns bytes, not text: there is no UTF-8 step, so any byte values come back exactly as they
// were encoded.
std::optional<QByteArray> DocBase64::dataWithBase64EncodedString(const QString &text)
{
    const std::optional<QByteArray> ascii = asciiBytes(text);
    if (!ascii)
        return std::nullopt;
    return base64core::decodeLenient(*ascii, docDecodeTable());
}

// Works like the QString overload but tests the bytes in place instead of converting them; any
// byte with the high bit set gives absent.
std::optional<QByteArray> DocBase64::dataWithBase64EncodedString(const QByteArray &ascii)
{
    for (char c : ascii) {
        if (static_cast<unsigned char>(c) > 0x7F)
            return std::nullopt;
    }
    return base64core::decodeLenient(ascii, docDecodeTable());
}

QString DocBase64::formText(const QVariantMap &dictionary)
{
    QString form;
    // QVariantMap is ordered by key, so {"b":1,"a":true} packs as "a=1&b=1" whatever order the
    // entries were inserted in.
    for (auto it = dictionary.constBegin(); it != dictionary.constEnd(); ++it) {
        if (it != dictionary.constBegin())
            form += QLatin1Char('&');
        form += it.key() + QLatin1Char('=') + formValue(it.value());
    }
    return form;
}

QString DocBase64::base64StringFormDictionary(const QVariantMap &dictionary)
{
    return base64StringFromText(formText(dictionary));
}

std::optional<QVariant> DocBase64::dictionaryWithJsonString(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QJsonParseError error;
    // The text is parsed as UTF-8. Any document that parses but holds neither an object nor an
    // array reaches the final absent.
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    if (doc.isObject())
        return QVariant(doc.object().toVariantMap());
    if (doc.isArray())
        return QVariant(doc.array().toVariantList());
    return std::nullopt;
}

std::optional<QByteArray> DocBase64::DESEncrypt(const QByteArray &data, const QString &key)
{
    return desRun(data, key, true);
}

std::optional<QByteArray> DocBase64::DESDecrypt(const QByteArray &data, const QString &key)
{
    return desRun(data, key, false);
}

QString CommonFunc::base64StringFromText(const std::optional<QString> &text)
{
    return encodeText(text);
}

std::optional<QString> CommonFunc::textFromBase64String(const std::optional<QString> &text)
{
    return decodeText(text, commonFuncDecodeTable());
}

QString CommonFunc::base64EncodedStringFrom(const QByteArray &bytes)
{
    return QString::fromLatin1(base64core::encode(bytes, kDocBase64Symbols, true));
}

std::optional<QByteArray> CommonFunc::dataWithBase64EncodedString(const QString &text)
{
    const std::optional<QByteArray> ascii = asciiBytes(text);
    if (!ascii)
        return std::nullopt;
    return base64core::decodeLenient(*ascii, commonFuncDecodeTable());
}

} // namespace qn
