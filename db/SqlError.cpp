#include "db/SqlError.h"

#include "db/Connection.h"

#include <QRegularExpression>

namespace telvoro {

QString FirstCause(const QSqlError& error) {
    for (const QString& text : {error.databaseText(), error.driverText()}) {
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            const QString cause = line.simplified();
            if (!cause.isEmpty()) return cause;
        }
    }
    return QStringLiteral("unknown database error");
}

void ThrowSqlError(const QSqlError& error, const QString& what) {
    const QString cause = MaskSecrets(FirstCause(error));
    const QString text = what.isEmpty() ? cause : MaskSecrets(what) + QStringLiteral(": ") + cause;
    throw ServerError(text.toStdString(), cause.toStdString());
}

QString MaskSecrets(QString text) {
    // A braced ODBC value runs to its closing brace ("}}" stands for "}"). An
    // unbraced PWD value runs to the next ";", spaces included, as ODBC reads
    // it; a libpq-style password value ends at a blank as libpq reads it.
    static const QRegularExpression odbc(
        QStringLiteral(R"((\bPWD\s*=\s*)(?!\*\*\*(?:[;:\s]|$))(\{(?:[^}]|\}\})*\}?|[^;]*))"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression libpq(
        QStringLiteral(R"((\bPASSWORD\s*=\s*)(?!\*\*\*(?:[;:\s]|$))(\{(?:[^}]|\}\})*\}?|[^;\s]*))"),
        QRegularExpression::CaseInsensitiveOption);
    // postgresql://USER:PASSWORD@HOST: the whole user part goes, as the data
    // source's own errors show it.
    static const QRegularExpression url(
        QStringLiteral(R"((\bpostgres(?:ql)?://)(?!\*\*\*@)[^/\s]*@)"),
        QRegularExpression::CaseInsensitiveOption);
    text.replace(odbc, QStringLiteral("\\1***"));
    text.replace(url, QStringLiteral("\\1***@"));
    text.replace(libpq, QStringLiteral("\\1***"));
    text.replace(QString::fromLatin1(kDbPassword), QStringLiteral("***"));
    return text;
}

std::string MaskSecrets(const std::string& text) {
    return MaskSecrets(QString::fromUtf8(text)).toUtf8().toStdString();
}

} // namespace telvoro
