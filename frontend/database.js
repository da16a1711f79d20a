// The database settings dialog: the connection shown, tried and saved through the service, opened by
// itself at start when the database is not ready, and from the title bar's gear at any time.

// The state as the service saw it when the page loaded; asked at once so that it is known, in the
// usual case, by the time the splash is left.
var databaseStartState = API ? API.GetDatabaseSettings().catch(function () { return null; }) : Promise.resolve(null);
var databaseSaved = null;        // the last answer of GetDatabaseSettings
var databaseOpenedAtStart = false; // closing the dialog then leads on to the workspace chooser
var databaseBusy = false;

// What each reason means to the user, and what to do about it.
var DATABASE_REASONS = {
    unset: 'هنوز اتصال به پایگاه داده تنظیم نشده است. مشخصات سرور پایگاه داده را وارد کنید، «آزمایش اتصال» را بزنید و سپس ذخیره کنید.',
    settings: 'فایل تنظیمات برنامه قابل استفاده نیست. مشخصات اتصال را دوباره وارد کنید و ذخیره کنید تا فایل از نو نوشته شود.',
    sealed: 'رمز ذخیره‌شده با کاربر ویندوز یا رایانه دیگری ذخیره شده و اینجا باز نمی‌شود. رمز عبور را دوباره وارد کنید و ذخیره کنید.',
    server: 'سرور پایگاه داده در دسترس نیست. نشانی سرور و درگاه را بررسی کنید و مطمئن شوید سرور روشن است و این رایانه به آن راه دارد.',
    login: 'نام کاربری یا رمز عبور پذیرفته نشد. هر دو را بررسی کنید و دوباره وارد کنید.',
    rights: 'این کاربر اجازه استفاده از این پایگاه داده را ندارد. از مدیر سرور بخواهید دسترسی بدهد، یا کاربر دیگری وارد کنید.',
    database: 'پایگاه داده‌ای با این نام روی سرور نیست. نام را بررسی کنید، یا از مدیر سرور بخواهید آن را بسازد.',
    tls: 'اتصال امن (TLS) برقرار نشد. اگر سرور اتصال امن ندارد «اتصال امن» را روی «در صورت امکان» بگذارید؛ برای «الزامی با بررسی گواهی» مسیر فایل گواهی را درست وارد کنید.',
    tables: 'اتصال برقرار است، ولی جدول‌های برنامه در این پایگاه داده نیستند. «ذخیره» را بزنید و ساختن جدول‌ها را تأیید کنید.',
    other: 'اتصال به پایگاه داده برقرار نشد. پیام سرور را در زیر ببینید و مشخصات را بررسی کنید.',
    unknown: 'پاسخی از برنامه نرسید. دوباره تلاش کنید.'
};

function databaseOnLinux() {
    return navigator.userAgent.indexOf('Windows') < 0;
}

// Leaves the splash for the dialog when the database is not ready, else for the workspace chooser.
async function showStartScreen() {
    var s = await databaseStartState;
    if (s && s.state !== 'ready') openDatabaseDialog(s, true);
    else showEmployeeScreen();
}

// The gear of the title bar: the dialog filled with the saved values, as they stand now.
async function openDatabaseSettings() {
    if (!API) return;
    var s = null;
    try { s = await API.GetDatabaseSettings(); } catch (e) { /* shown as no answer */ }
    openDatabaseDialog(s, false);
}

function openDatabaseDialog(s, atStart) {
    databaseSaved = s;
    databaseOpenedAtStart = !!atStart;
    var v = s || {};
    document.getElementById('dbHost').value = v.host || '';
    document.getElementById('dbPort').value = v.port || 3306;
    document.getElementById('dbSocket').value = v.socket || '';
    document.getElementById('dbUser').value = v.user || '';
    document.getElementById('dbPassword').value = '';
    document.getElementById('dbPassword').placeholder = v.has_password ? 'خالی بگذارید تا همان رمز ذخیره‌شده بماند' : '';
    document.getElementById('dbName').value = v.name || '';
    document.getElementById('dbTls').value = v.tls || 'preferred';
    document.getElementById('dbTlsCa').value = v.tls_ca || '';
    document.getElementById('dbSocketGroup').style.display = databaseOnLinux() ? '' : 'none';
    databaseTlsChanged();
    hideDatabaseConfirm();
    if (!s) showDatabaseMessage('error', DATABASE_REASONS.unknown, '');
    else if (s.state === 'ready') showDatabaseMessage('success', 'اتصال به پایگاه داده برقرار است و جدول‌ها آماده‌اند.', '');
    else showDatabaseMessage(s.state === 'no_tables' || s.state === 'unset' ? 'warning' : 'error', databaseReasonText(s.state === 'unset' ? 'unset' : s.reason), s.error);
    openModal('databaseModal');
}

function databaseReasonText(reason) {
    return DATABASE_REASONS[reason] || DATABASE_REASONS.other;
}

function databaseTlsChanged() {
    document.getElementById('dbTlsCaGroup').style.display = document.getElementById('dbTls').value === 'verify' ? '' : 'none';
}

// kind: "success", "warning" or "error"; detail: the server's or the file's own text, shown beneath.
function showDatabaseMessage(kind, text, detail) {
    var box = document.getElementById('dbMessage');
    box.className = 'db-message ' + kind;
    document.getElementById('dbMessageText').textContent = text;
    var d = document.getElementById('dbMessageDetail');
    d.textContent = detail || '';
    d.style.display = detail ? '' : 'none';
    box.style.display = '';
}

// The form as the service takes it, or null (with the message shown) when a field must be mended first.
function databaseForm() {
    var socket = databaseOnLinux() ? document.getElementById('dbSocket').value.trim() : '';
    var host = document.getElementById('dbHost').value.trim();
    var portText = toLatinDigits(document.getElementById('dbPort').value).trim();
    var port = /^\d+$/.test(portText) ? parseInt(portText, 10) : 0;
    var user = document.getElementById('dbUser').value.trim();
    var name = document.getElementById('dbName').value.trim();
    var password = document.getElementById('dbPassword').value;
    var problem = null;
    if (!socket && !host) problem = 'نشانی سرور پایگاه داده (میزبان) را وارد کنید.';
    else if (!socket && (port < 1 || port > 65535)) problem = 'درگاه باید عددی از ۱ تا ۶۵۵۳۵ باشد (معمولاً ۳۳۰۶).';
    else if (!user) problem = 'نام کاربری پایگاه داده را وارد کنید.';
    else if (!name) problem = 'نام پایگاه داده را وارد کنید.';
    if (problem) {
        showDatabaseMessage('error', problem, '');
        return null;
    }
    return {
        host: host,
        port: port,
        socket: socket,
        user: user,
        // Empty keeps the saved password, when there is one.
        password: password === '' && databaseSaved && databaseSaved.has_password ? null : password,
        name: name,
        tls: document.getElementById('dbTls').value,
        tls_ca: document.getElementById('dbTlsCa').value.trim()
    };
}

async function databaseCall(waitText, call) {
    if (databaseBusy) return null;
    databaseBusy = true;
    document.getElementById('dbTest').disabled = true;
    document.getElementById('dbSave').disabled = true;
    showDatabaseMessage('warning', waitText, '');
    try {
        return await call();
    } catch (e) {
        showDatabaseMessage('error', DATABASE_REASONS.unknown, '');
        return null;
    } finally {
        databaseBusy = false;
        document.getElementById('dbTest').disabled = false;
        document.getElementById('dbSave').disabled = false;
    }
}

function showDatabaseTest(r) {
    if (!r.ok) showDatabaseMessage('error', databaseReasonText(r.reason), r.error);
    else if (r.tables === 'all') showDatabaseMessage('success', 'اتصال برقرار شد و جدول‌های برنامه آماده‌اند.', '');
    else showDatabaseMessage('warning', 'اتصال برقرار شد، ولی جدول‌های برنامه در این پایگاه داده نیستند. هنگام ذخیره، ساختن آن‌ها پرسیده می‌شود.', '');
}

async function testDatabaseSettings() {
    var form = databaseForm();
    if (!form) return;
    hideDatabaseConfirm();
    var r = await databaseCall('در حال آزمایش اتصال...', function () { return API.TestDatabaseSettings(form); });
    if (r) showDatabaseTest(r);
}

// Tries the setting first: when the tables are missing, asks before creating them.
async function saveDatabaseSettings() {
    var form = databaseForm();
    if (!form) return;
    hideDatabaseConfirm();
    var r = await databaseCall('در حال آزمایش اتصال...', function () { return API.TestDatabaseSettings(form); });
    if (!r) return;
    if (!r.ok || r.tables === 'all') {
        if (!r.ok) return showDatabaseTest(r);
        return storeDatabaseSettings(form, false);
    }
    showDatabaseTest(r);
    document.getElementById('dbConfirm').style.display = '';
}

function hideDatabaseConfirm() {
    document.getElementById('dbConfirm').style.display = 'none';
}

async function confirmDatabaseTables() {
    var form = databaseForm();
    if (!form) return;
    hideDatabaseConfirm();
    await storeDatabaseSettings(form, true);
}

async function storeDatabaseSettings(form, createTables) {
    form.create_tables = createTables;
    var r = await databaseCall(createTables ? 'در حال ساختن جدول‌ها و ذخیره...' : 'در حال ذخیره...',
        function () { return API.SaveDatabaseSettings(form); });
    if (!r) return;
    if (!r.success) {
        showDatabaseMessage('error', r.reason === 'tables'
            ? 'جدول‌ها ساخته نشدند. مطمئن شوید این کاربر اجازه ساختن جدول دارد، یا از مدیر سرور بخواهید فایل db/schema.sql را اجرا کند.'
            : databaseReasonText(r.reason), r.error);
        return;
    }
    databaseOpenedAtStart = false;
    closeModal('databaseModal');
    toast('تنظیمات پایگاه داده ذخیره شد');
    showEmployeeScreen();
}

// However the dialog is closed (its buttons, Escape, the backdrop), at start it leads on to the chooser.
new MutationObserver(function () {
    if (!modalShown('databaseModal') && databaseOpenedAtStart) {
        databaseOpenedAtStart = false;
        showEmployeeScreen();
    }
}).observe(document.getElementById('databaseModal'), { attributes: true, attributeFilter: ['class'] });
