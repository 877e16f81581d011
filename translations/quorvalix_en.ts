<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru">
<context>
    <name>QObject</name>
    <message>
        <source>%1 КБ/с</source>
        <translation>%1 KB/s</translation>
    </message>
</context>
<context>
    <name>TShots</name>
    <message>
        <source>Серия %1: %2</source>
        <translation>Series %1: %2</translation>
    </message>
    <message>
        <source>Итого: %1</source>
        <translation>Total: %1</translation>
    </message>
    <message>
        <source>Внутренних десяток: %1</source>
        <translation>Inner tens: %1</translation>
    </message>
    <message>
        <source>Мишень %1</source>
        <translation>Target %1</translation>
    </message>
    <message>
        <source>, щит № %1</source>
        <translation>, lane %1</translation>
    </message>
</context>
<context>
    <name>quorvalix::Language</name>
    <message>
        <source>ru</source>
        <comment>the code of this translation&apos;s language</comment>
        <translation>en</translation>
    </message>
</context>
<context>
    <name>quorvalix::TFleetPanel</name>
    <message>
        <source>Поморгать</source>
        <translation>Blink</translation>
    </message>
    <message>
        <source>Обновить выбранные</source>
        <translation>Update selected</translation>
    </message>
    <message>
        <source>Выбрать устаревшие</source>
        <translation>Select outdated</translation>
    </message>
    <message>
        <source>Одновременно:</source>
        <translation>At once:</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>%1, щит № %2</source>
        <translation>%1, lane %2</translation>
    </message>
    <message>
        <source>Обновление до версии %1 завершено.
Обновлено: %2, пропущено: %3, ошибок: %4, отменено: %5.</source>
        <translation>Update to version %1 finished.
Updated: %2, skipped: %3, failed: %4, cancelled: %5.</translation>
    </message>
    <message>
        <source>нет связи</source>
        <translation>no connection</translation>
    </message>
    <message>
        <source>нет ответа</source>
        <translation>no answer</translation>
    </message>
    <message>
        <source>версия не прочитана</source>
        <translation>version not read</translation>
    </message>
    <message>
        <source>нет доступа</source>
        <translation>access refused</translation>
    </message>
    <message>
        <source>не вернулась после перезапуска</source>
        <translation>did not come back after the restart</translation>
    </message>
    <message>
        <source>после перезапуска версия %1</source>
        <translation>version %1 after the restart</translation>
    </message>
    <message>
        <source>ожидание</source>
        <translation>waiting</translation>
    </message>
    <message>
        <source>подключение, попытка %1</source>
        <translation>connecting, attempt %1</translation>
    </message>
    <message>
        <source>подключение</source>
        <translation>connecting</translation>
    </message>
    <message>
        <source>проверка</source>
        <translation>checking</translation>
    </message>
    <message>
        <source>обновление %1 %, %2</source>
        <translation>updating %1 %, %2</translation>
    </message>
    <message>
        <source>перезапуск</source>
        <translation>restarting</translation>
    </message>
    <message>
        <source>проверка версии</source>
        <translation>checking the version</translation>
    </message>
    <message>
        <source>готово, версия %1</source>
        <translation>done, version %1</translation>
    </message>
    <message>
        <source>ошибка: </source>
        <translation>failed: </translation>
    </message>
    <message>
        <source>, повтор</source>
        <translation>, retrying</translation>
    </message>
    <message>
        <source>пропущено: уже версия %1</source>
        <translation>skipped: already version %1</translation>
    </message>
    <message>
        <source>пропущено: оборудование %1, образ для %2</source>
        <translation>skipped: hardware %1, image for %2</translation>
    </message>
    <message>
        <source>отменено на %1 %: прошивка не записана</source>
        <translation>cancelled at %1 %: firmware not written</translation>
    </message>
    <message>
        <source>отменено</source>
        <translation>cancelled</translation>
    </message>
    <message>
        <source>Выбрано: %1, старше образа: %2</source>
        <translation>Selected: %1, older than the image: %2</translation>
    </message>
    <message>
        <source>Готово: %1, ошибок: %2, осталось: %3</source>
        <translation>Done: %1, failed: %2, left: %3</translation>
    </message>
    <message>
        <source>
Отмена: ждём остановки запущенных мишеней</source>
        <translation>
Cancelling: waiting for the started targets to stop</translation>
    </message>
    <message>
        <source>
Осталось около %1</source>
        <translation>
About %1 left</translation>
    </message>
    <message>
        <source>по адресу отвечает другая мишень</source>
        <translation>another target answers at the address</translation>
    </message>
    <message>
        <source>ответы не по порядку</source>
        <translation>answers out of step</translation>
    </message>
    <message>
        <source>пропущено: новее образа, %1 &gt; %2</source>
        <translation>skipped: newer than the image, %1 &gt; %2</translation>
    </message>
    <message>
        <source>отменено при перезапуске; состояние неизвестно</source>
        <translation>cancelled while restarting; state unknown</translation>
    </message>
</context>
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
    <message>
        <source>Версия прошивки: </source>
        <translation>Firmware version: </translation>
    </message>
    <message>
        <source>Устройства:</source>
        <translation>Devices:</translation>
    </message>
    <message>
        <source>Серийный номер:</source>
        <translation>Serial number:</translation>
    </message>
    <message>
        <source>Версия:</source>
        <translation>Version:</translation>
    </message>
    <message>
        <source>Сетевой адрес:</source>
        <translation>Network address:</translation>
    </message>
    <message>
        <source>Статус обновления:</source>
        <translation>Update status:</translation>
    </message>
    <message>
        <source>Яркость:</source>
        <translation>Brightness:</translation>
    </message>
    <message>
        <source>Номер щита:</source>
        <translation>Lane number:</translation>
    </message>
    <message>
        <source>Поморгать</source>
        <translation>Blink</translation>
    </message>
    <message>
        <source>Обновить</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>Отключиться</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>Подключиться</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>Идёт обновление мишеней. Прервать его и закрыть окно? Окно закроется, когда запущенные мишени остановятся.</source>
        <translation>Targets are being updated. Stop the update and close the window? The window closes when the started targets have stopped.</translation>
    </message>
    <message>
        <source>История обновлений</source>
        <translation>Update history</translation>
    </message>
    <message>
        <source>Обновление %1: %2 → %3, %4</source>
        <translation>Update %1: %2 → %3, %4</translation>
    </message>
    <message>
        <source>Мишень</source>
        <translation>Target</translation>
    </message>
    <message>
        <source> / обновление до версии </source>
        <translation> / update to version </translation>
    </message>
    <message>
        <source>ВЕЛТО мишени в сети</source>
        <translation>VELTO targets on the network</translation>
    </message>
    <message>
        <source>Мишень по адресу %1 не сообщила свой серийный номер, ожидался %2. Обновление не начато.</source>
        <translation>The target at %1 did not tell its serial number, expected %2. The update was not started.</translation>
    </message>
    <message>
        <source>По адресу %1 отвечает другая мишень: серийный номер %2, ожидался %3. Обновление не начато.</source>
        <translation>Another target answers at %1: serial number %2, expected %3. The update was not started.</translation>
    </message>
    <message>
        <source>Мишень ответила не по порядку: запрос остался без ответа или пришёл лишний ответ. Отключитесь, подключитесь снова и повторите обновление.</source>
        <translation>The target&apos;s answers are out of step: a request went unanswered or an answer came unasked. Disconnect, connect again and repeat the update.</translation>
    </message>
    <message>
        <source>Стрельбище</source>
        <translation>Range</translation>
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
<context>
    <name>quorvalix::THistoryWindow</name>
    <message>
        <source>идёт</source>
        <translation>running</translation>
    </message>
    <message>
        <source>успешно</source>
        <translation>succeeded</translation>
    </message>
    <message>
        <source>ошибка</source>
        <translation>failed</translation>
    </message>
    <message>
        <source>пропущено</source>
        <translation>skipped</translation>
    </message>
    <message>
        <source>отменено</source>
        <translation>cancelled</translation>
    </message>
    <message>
        <source>прервано</source>
        <translation>interrupted</translation>
    </message>
    <message>
        <source>История обновлений</source>
        <translation>Update history</translation>
    </message>
    <message>
        <source>серийный номер</source>
        <translation>serial number</translation>
    </message>
    <message>
        <source>щит</source>
        <translation>lane</translation>
    </message>
    <message>
        <source>с даты</source>
        <translation>since</translation>
    </message>
    <message>
        <source>только неудачные</source>
        <translation>failures only</translation>
    </message>
    <message>
        <source>Обновить список</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>Мишень:</source>
        <translation>Target:</translation>
    </message>
    <message>
        <source>Щит:</source>
        <translation>Lane:</translation>
    </message>
    <message>
        <source>Начало</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Конец</source>
        <translation>End</translation>
    </message>
    <message>
        <source>Мишень</source>
        <translation>Target</translation>
    </message>
    <message>
        <source>Серийный номер</source>
        <translation>Serial number</translation>
    </message>
    <message>
        <source>Щит</source>
        <translation>Lane</translation>
    </message>
    <message>
        <source>Адрес</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>Было</source>
        <translation>Before</translation>
    </message>
    <message>
        <source>Стало</source>
        <translation>After</translation>
    </message>
    <message>
        <source>Образ</source>
        <translation>Image</translation>
    </message>
    <message>
        <source>Результат</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>Причина</source>
        <translation>Reason</translation>
    </message>
    <message>
        <source>Время, с</source>
        <translation>Time, s</translation>
    </message>
    <message>
        <source>Байт</source>
        <translation>Bytes</translation>
    </message>
    <message>
        <source>Блок</source>
        <translation>Block</translation>
    </message>
    <message>
        <source>Программа</source>
        <translation>Program</translation>
    </message>
    <message>
        <source>История обновлений не ведётся</source>
        <translation>No update history is kept</translation>
    </message>
    <message>
        <source>Записей: %1</source>
        <translation>Records: %1</translation>
    </message>
    <message>
        <source>не подтверждено</source>
        <translation>unconfirmed</translation>
    </message>
</context>
<context>
    <name>quorvalix::TLaneSetupDialog</name>
    <message>
        <source>Настройка щитов</source>
        <translation>Lane setup</translation>
    </message>
    <message>
        <source>«По очереди»: мишени моргают одна за другой, введите номер щита моргающей. «По порядку нажатий»: нажимайте строки в том порядке, в каком мишени стоят на стрельбище, — нажатая мишень моргает и получает следующий номер.</source>
        <translation>“In turn”: the targets blink one after the other; type the lane of the one blinking. “In the order clicked”: click the rows in the order the targets stand on the range; the target clicked blinks and gets the next lane.</translation>
    </message>
    <message>
        <source>По очереди…</source>
        <translation>In turn…</translation>
    </message>
    <message>
        <source>По порядку нажатий, начиная с щита</source>
        <translation>In the order clicked, from lane</translation>
    </message>
    <message>
        <source>Поморгать</source>
        <translation>Blink</translation>
    </message>
    <message>
        <source>Серийный номер</source>
        <translation>Serial number</translation>
    </message>
    <message>
        <source>Адрес</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>Щит</source>
        <translation>Lane</translation>
    </message>
    <message>
        <source>Яркость</source>
        <translation>Brightness</translation>
    </message>
    <message>
        <source>Состояние</source>
        <translation>State</translation>
    </message>
    <message>
        <source>Яркость:</source>
        <translation>Brightness:</translation>
    </message>
    <message>
        <source>Установить выбранным (или всем)</source>
        <translation>Set for the selected (or all)</translation>
    </message>
    <message>
        <source>Готово</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>Номер щита</source>
        <translation>Lane number</translation>
    </message>
    <message>
        <source>Мишень %1 моргает. Номер её щита:</source>
        <translation>Target %1 is blinking. Its lane:</translation>
    </message>
    <message>
        <source>подключение…</source>
        <translation>connecting…</translation>
    </message>
    <message>
        <source>нет связи</source>
        <translation>no link</translation>
    </message>
    <message>
        <source>по этому адресу отвечает другая мишень (%1)</source>
        <translation>another target answers at this address (%1)</translation>
    </message>
    <message>
        <source>не моргает: %1</source>
        <translation>does not blink: %1</translation>
    </message>
    <message>
        <source>моргает</source>
        <translation>blinking</translation>
    </message>
    <message>
        <source>щит не задан: %1</source>
        <translation>lane not set: %1</translation>
    </message>
    <message>
        <source>мишень сообщает щит %1 вместо %2</source>
        <translation>the target reports lane %1 instead of %2</translation>
    </message>
    <message>
        <source>щит %1 задан</source>
        <translation>lane %1 set</translation>
    </message>
    <message>
        <source>яркость не задана: %1</source>
        <translation>brightness not set: %1</translation>
    </message>
    <message>
        <source>мишень сообщает яркость %1 вместо %2</source>
        <translation>the target reports brightness %1 instead of %2</translation>
    </message>
    <message>
        <source>яркость %1 задана</source>
        <translation>brightness %1 set</translation>
    </message>
</context>
<context>
    <name>quorvalix::TLaneTile</name>
    <message>
        <source>промах</source>
        <translation>miss</translation>
    </message>
    <message>
        <source>проб. %1</source>
        <translation>sighter %1</translation>
    </message>
    <message>
        <source>нет мишени</source>
        <translation>no target</translation>
    </message>
    <message>
        <source>на связи</source>
        <translation>live</translation>
    </message>
    <message>
        <source>подключение %1 с</source>
        <translation>connecting %1 s</translation>
    </message>
    <message>
        <source>нет связи %1 с</source>
        <translation>away %1 s</translation>
    </message>
    <message>
        <source>отказ</source>
        <translation>refused</translation>
    </message>
    <message>
        <source>посл. %1</source>
        <translation>last %1</translation>
    </message>
    <message>
        <source>%1 x</source>
        <translation>%1 x</translation>
    </message>
    <message>
        <source>%1 м.</source>
        <translation>#%1</translation>
    </message>
</context>
<context>
    <name>quorvalix::TRangeWindow</name>
    <message>
        <source>Подготовка</source>
        <translation>Prepare</translation>
    </message>
    <message>
        <source>Пристрелка</source>
        <translation>Sighting</translation>
    </message>
    <message>
        <source>Зачёт</source>
        <translation>Match</translation>
    </message>
    <message>
        <source>Следующая фаза</source>
        <translation>Next phase</translation>
    </message>
    <message>
        <source>Стоп</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Красный</source>
        <translation>Red</translation>
    </message>
    <message>
        <source>Зелёный</source>
        <translation>Green</translation>
    </message>
    <message>
        <source>Погасить</source>
        <translation>Lamps off</translation>
    </message>
    <message>
        <source>Стрельбище</source>
        <translation>Range</translation>
    </message>
    <message>
        <source>Щиты</source>
        <translation>Lanes</translation>
    </message>
    <message>
        <source>Стартовый список</source>
        <translation>Start list</translation>
    </message>
    <message>
        <source>Результаты</source>
        <translation>Results</translation>
    </message>
    <message>
        <source>матч ещё не начат</source>
        <translation>no match has started yet</translation>
    </message>
    <message>
        <source>Настройка щитов…</source>
        <translation>Lane setup…</translation>
    </message>
    <message>
        <source>Во весь экран</source>
        <translation>Full screen</translation>
    </message>
    <message>
        <source>F11</source>
        <translation>F11</translation>
    </message>
    <message>
        <source>Хранилище результатов недоступно: %1</source>
        <translation>The results store cannot be used: %1</translation>
    </message>
    <message>
        <source>Щит %1: выстрелы сверены с журналом мишени</source>
        <translation>Lane %1: shots checked against the target&apos;s log</translation>
    </message>
    <message>
        <source>Выстрелы ещё приходят. Остановить смену?</source>
        <translation>Shots are still coming in. Stop the relay?</translation>
    </message>
    <message>
        <source>%1: отправлено…</source>
        <translation>%1: sent…</translation>
    </message>
    <message>
        <source>щит %1: %2</source>
        <translation>lane %1: %2</translation>
    </message>
    <message>
        <source>%1: выполнено на %2 из %3 щитов</source>
        <translation>%1: done on %2 of %3 lanes</translation>
    </message>
    <message>
        <source>не выполнено: щиты %1</source>
        <translation>failed: lanes %1</translation>
    </message>
    <message>
        <source>Все щиты</source>
        <translation>All lanes</translation>
    </message>
    <message>
        <source>Щиты: %1</source>
        <translation>Lanes: %1</translation>
    </message>
    <message>
        <source>идёт смена: сначала остановите её</source>
        <translation>a relay is running: stop it first</translation>
    </message>
    <message>
        <source>Обычное окно</source>
        <translation>Normal window</translation>
    </message>
    <message>
        <source>Щиты настраиваются, когда смена остановлена</source>
        <translation>Lanes are set up while no relay runs</translation>
    </message>
    <message>
        <source>Щит %1: %2</source>
        <translation>Lane %1: %2</translation>
    </message>
    <message>
        <source>Щит %1</source>
        <translation>Lane %1</translation>
    </message>
    <message>
        <source>Табло для зрителей: %1</source>
        <translation>Spectator board: %1</translation>
    </message>
    <message>
        <source>Табло для зрителей не открыто: %1</source>
        <translation>Spectator board not served: %1</translation>
    </message>
</context>
<context>
    <name>quorvalix::TResultsPage</name>
    <message>
        <source>Сохранить CSV…</source>
        <translation>Save CSV…</translation>
    </message>
    <message>
        <source>Сохранить PDF…</source>
        <translation>Save PDF…</translation>
    </message>
    <message>
        <source>Печать…</source>
        <translation>Print…</translation>
    </message>
    <message>
        <source>Результаты</source>
        <translation>Results</translation>
    </message>
    <message>
        <source>CSV (*.csv)</source>
        <translation>CSV (*.csv)</translation>
    </message>
    <message>
        <source>PDF (*.pdf)</source>
        <translation>PDF (*.pdf)</translation>
    </message>
    <message>
        <source>Место</source>
        <translation>Rank</translation>
    </message>
    <message>
        <source>Номер</source>
        <translation>Bib</translation>
    </message>
    <message>
        <source>Фамилия, имя</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Клуб</source>
        <translation>Club</translation>
    </message>
    <message>
        <source>Выстрелы</source>
        <translation>Shots</translation>
    </message>
    <message>
        <source>Сумма</source>
        <translation>Total</translation>
    </message>
    <message>
        <source>Внутр. 10</source>
        <translation>Inner 10s</translation>
    </message>
    <message>
        <source>Результаты не сохранены: %1</source>
        <translation>Results not saved: %1</translation>
    </message>
    <message>
        <source>Результаты не напечатаны: %1</source>
        <translation>Results not printed: %1</translation>
    </message>
    <message>
        <source>принтер недоступен</source>
        <translation>the printer cannot be used</translation>
    </message>
</context>
<context>
    <name>quorvalix::TStartListPage</name>
    <message>
        <source>щит %1 уже занят (строка %2)</source>
        <translation>lane %1 is taken already (row %2)</translation>
    </message>
    <message>
        <source>номер %1 уже есть (строка %2)</source>
        <translation>bib %1 is there already (row %2)</translation>
    </message>
    <message>
        <source>неизвестное упражнение %1</source>
        <translation>unknown event %1</translation>
    </message>
    <message>
        <source>щит %1 — не число от 1 до %2</source>
        <translation>lane %1 is not a number from 1 to %2</translation>
    </message>
    <message>
        <source>не заполнено поле %1</source>
        <translation>the field %1 is empty</translation>
    </message>
    <message>
        <source>строка %1: %2</source>
        <translation>row %1: %2</translation>
    </message>
    <message>
        <source>Добавить строку</source>
        <translation>Add row</translation>
    </message>
    <message>
        <source>Удалить строку</source>
        <translation>Remove row</translation>
    </message>
    <message>
        <source>Загрузить CSV…</source>
        <translation>Load CSV…</translation>
    </message>
    <message>
        <source>Сохранить CSV…</source>
        <translation>Save CSV…</translation>
    </message>
    <message>
        <source>Применить</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>Щит</source>
        <translation>Lane</translation>
    </message>
    <message>
        <source>Номер</source>
        <translation>Bib</translation>
    </message>
    <message>
        <source>Фамилия, имя</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Клуб</source>
        <translation>Club</translation>
    </message>
    <message>
        <source>Упражнение</source>
        <translation>Event</translation>
    </message>
    <message>
        <source>Стартовый список</source>
        <translation>Start list</translation>
    </message>
    <message>
        <source>CSV (*.csv);;Все файлы (*)</source>
        <translation>CSV (*.csv);;All files (*)</translation>
    </message>
    <message>
        <source>CSV (*.csv)</source>
        <translation>CSV (*.csv)</translation>
    </message>
    <message>
        <source>В списке нет ни одного участника</source>
        <translation>The list has no entries</translation>
    </message>
    <message>
        <source>Список не применён: %1</source>
        <translation>The list was not applied: %1</translation>
    </message>
    <message>
        <source>Файл %1 не загружен:</source>
        <translation>File %1 not loaded:</translation>
    </message>
</context>
<context>
    <name>quorvalix::TTargetView</name>
    <message>
        <source>Мишень</source>
        <translation>Target</translation>
    </message>
    <message>
        <source>Журнал</source>
        <translation>Journal</translation>
    </message>
    <message>
        <source>Экспорт</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>Очистить</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>Пауза</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Мишень:</source>
        <translation>Face:</translation>
    </message>
    <message>
        <source>№</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>Вид</source>
        <translation>Kind</translation>
    </message>
    <message>
        <source>X</source>
        <translation>X</translation>
    </message>
    <message>
        <source>Y</source>
        <translation>Y</translation>
    </message>
    <message>
        <source>Очки</source>
        <translation>Score</translation>
    </message>
    <message>
        <source>Направление</source>
        <translation>Direction</translation>
    </message>
    <message>
        <source>Время</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>Серия</source>
        <translation>Series</translation>
    </message>
    <message>
        <source>Мишень %1</source>
        <translation>Target %1</translation>
    </message>
    <message>
        <source>Все смены</source>
        <translation>All relays</translation>
    </message>
    <message>
        <source>Смена %1, этап %2</source>
        <translation>Relay %1, phase %2</translation>
    </message>
    <message>
        <source>пристрелочный</source>
        <translation>sighting</translation>
    </message>
    <message>
        <source>зачётный</source>
        <translation>match</translation>
    </message>
    <message>
        <source>промах</source>
        <translation>miss</translation>
    </message>
    <message>
        <source>
Зачётных: %1, пристрелочных: %2, промахов: %3</source>
        <translation>
Match: %1, sighting: %2, misses: %3</translation>
    </message>
    <message>
        <source>Журнал есть у мишеней с прошивкой %1 и новее</source>
        <translation>Targets with firmware %1 and later keep a journal</translation>
    </message>
    <message>
        <source>Чтение журнала…</source>
        <translation>Reading the journal…</translation>
    </message>
    <message>
        <source>Журнал прочитан: выстрелов %1</source>
        <translation>Journal read: %1 shots</translation>
    </message>
    <message>
        <source>Журнал не прочитан (код %1)</source>
        <translation>Journal not read (code %1)</translation>
    </message>
    <message>
        <source>Не удалось записать файл %1</source>
        <translation>Could not write the file %1</translation>
    </message>
    <message>
        <source>Окно держит не больше %1 выстрелов: новые не принимаются (пропущено %2). Очистите список, чтобы принимать их снова.</source>
        <translation>The view holds at most %1 shots: new ones are not taken (%2 left out). Clear the list to take them again.</translation>
    </message>
</context>
<context>
    <name>quorvalix::update</name>
    <message>
        <source>Невозможно начать обновление</source>
        <translation>Cannot start the update</translation>
    </message>
    <message>
        <source>Ошибка записи прошивки</source>
        <translation>Firmware write error</translation>
    </message>
    <message>
        <source>Ошибка верификации прошивки</source>
        <translation>Firmware verification error</translation>
    </message>
</context>
</TS>
