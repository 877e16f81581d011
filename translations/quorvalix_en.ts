<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru">
<context>
    <name>quorvalix::TForm1</name>
    <message>
        <source>Успешно</source>
        <translation>Success</translation>
    </message>
    <message>
        <source>Аппаратная ошибка</source>
        <translation>Hardware error</translation>
    </message>
    <message>
        <source>Ошибка проверки</source>
        <translation>Verification error</translation>
    </message>
    <message>
        <source>Плохой атрибут</source>
        <translation>Bad attribute</translation>
    </message>
    <message>
        <source>Ошибка в коде</source>
        <translation>Code error</translation>
    </message>
    <message>
        <source>&lt;не установлено&gt;</source>
        <translation>&lt;not set&gt;</translation>
    </message>
    <message>
        <source>Ошибка обновления: </source>
        <translation>Update error: </translation>
    </message>
    <message>
        <source>Статус предыдущего обновления: </source>
        <translation>Previous update status: </translation>
    </message>
    <message>
        <source>&lt;неизвестно&gt;</source>
        <translation>&lt;unknown&gt;</translation>
    </message>
    <message>
        <source>Серийный номер: </source>
        <translation>Serial number: </translation>
    </message>
    <message>
        <source>Версия устройства: </source>
        <translation>Device version: </translation>
    </message>
    <message>
        <source>, версия прошивки: </source>
        <translation>, firmware version: </translation>
    </message>
    <message>
        <source>Сетевой адрес TCP: </source>
        <translation>TCP network address: </translation>
    </message>
    <message>
        <source>, версия прошивки </source>
        <translation>, firmware version </translation>
    </message>
    <message>
        <source>Сетевой адрес UDP: </source>
        <translation>UDP network address: </translation>
    </message>
    <message>
        <source>Сетевой адрес: </source>
        <translation>Network address: </translation>
    </message>
</context>
<context>
    <name>quorvalix::TFoundDevice</name>
    <message>
        <source>%1, щит № %2</source>
        <translation>%1, lane %2</translation>
    </message>
    <message>
        <source>, доступно</source>
        <translation>, available</translation>
    </message>
</context>
</TS>
