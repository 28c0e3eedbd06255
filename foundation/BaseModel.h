#pragma once

#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace qn {

// Base of records filled from a dictionary (a parsed site reply). Each key
// is mapped to a field name; the field's setter ("setName:") is sent when
// the record answers it, with the key's value, a null value as "".
class BaseModel {
public:
    virtual ~BaseModel() = default;

    // A new record of the given kind, filled by setAttributes.
    template <class Model>
    static Model initContentWithDic(const QVariantMap &dic)
    {
        Model model;
        model.setAttributes(dic);
        return model;
    }

    // Dictionary key -> field name; every key maps to itself unless a
    // record renames it.
    virtual QMap<QString, QString> attributeMapDictionary(const QVariantMap &dic) const;
    // "fileId" -> "setFileId:".
    static QString stringToSel(const QString &name);
    void setAttributes(const QVariantMap &dic);

protected:
    // The setters a record answers, by setter name, and sending one. The
    // base answers none.
    virtual bool respondsToSetter(const QString &selector) const;
    virtual void performSetter(const QString &selector, const QVariant &value);
};

} // namespace qn
