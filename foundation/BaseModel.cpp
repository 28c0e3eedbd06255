/*
 * Fills a record from a dictionary: each mapped field name becomes a setter name, and the key's
 * value is sent through that setter. Subclasses decide which setters exist by overriding
 * respondsToSetter and performSetter. The base answers none, so on its own setAttributes changes
 * nothing.
 */
#include "BaseModel.h"

namespace qn {

QMap<QString, QString> BaseModel::attributeMapDictionary(const QVariantMap &dic) const
{
    QMap<QString, QString> map;
    for (auto it = dic.cbegin(); it != dic.cend(); ++it)
        map.insert(it.key(), it.key());
    return map;
}

QString BaseModel::stringToSel(const QString &name)
{
    return QStringLiteral("set%1%2:").arg(name.left(1).toUpper(), name.mid(1));
}

void BaseModel::setAttributes(const QVariantMap &dic)
{
    const QMap<QString, QString> map = attributeMapDictionary(dic);
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // A key mapped to an empty field name is skipped, since it would give the selector "set:".
        if (it.value().isEmpty())
            continue;
        const QString selector = stringToSel(it.value());
        if (!respondsToSetter(selector))
            continue;
        // A JSON null arrives as an empty text; a key the dictionary lacks
        // passes an invalid value.
        QVariant value = dic.value(it.key());
        if (value.typeId() == QMetaType::Nullptr)
            value = QStringLiteral("");
        performSetter(selector, value);
    }
}

bool BaseModel::respondsToSetter(const QString &) const
{
    return false;
}

void BaseModel::performSetter(const QString &, const QVariant &)
{
}

} // namespace qn
