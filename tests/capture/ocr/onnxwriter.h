#pragma once
#include <QByteArray>
#include <QList>

// Writes a tiny ONNX model by hand (the protobuf wire format), so a test can
// hand the engine a well-formed model with outputs of an unexpected shape.
namespace onnxwriter {

inline QByteArray varint(quint64 v)
{
    QByteArray out;
    do {
        char byte = char(v & 0x7f);
        v >>= 7;
        if (v)
            byte = char(byte | 0x80);
        out.append(byte);
    } while (v);
    return out;
}
inline QByteArray intField(int field, quint64 v)
{
    return varint(quint64(field) << 3) + varint(v);
}
inline QByteArray bytesField(int field, const QByteArray& bytes)
{
    return varint((quint64(field) << 3) | 2) + varint(quint64(bytes.size())) + bytes;
}

// A float tensor value description; dims given by name (symbolic).
inline QByteArray valueInfo(const QByteArray& name, const QList<QByteArray>& dimNames)
{
    QByteArray shape;
    for (const QByteArray& d : dimNames)
        shape += bytesField(1, bytesField(2, d));
    QByteArray tensor = intField(1, 1);
    if (!dimNames.isEmpty())
        tensor += bytesField(2, shape);
    return bytesField(1, name) + bytesField(2, bytesField(1, tensor));
}

// Model: y = Flatten(x, axis = 1), so a [1,3,H,W] input gives a rank-2 output.
inline QByteArray flattenModel()
{
    const QByteArray attribute = bytesField(1, "axis") + intField(3, 1) + intField(20, 2);
    const QByteArray node = bytesField(1, "x") + bytesField(2, "y") + bytesField(3, "flatten")
        + bytesField(4, "Flatten") + bytesField(5, attribute);
    const QByteArray graph = bytesField(1, node) + bytesField(2, "g")
        + bytesField(11, valueInfo("x", {"n", "c", "h", "w"})) + bytesField(12, valueInfo("y", {}));
    const QByteArray opset = bytesField(1, "") + intField(2, 13);
    return intField(1, 7) + bytesField(7, graph) + bytesField(8, opset);
}

} // namespace onnxwriter
