// The history of changes and the live refresh: the dialog that lists what changed in the workspace (and
// takes a change back), and the poll of the change mark that shows other computers' changes while the
// window is in use. Page-global functions, like script.js, whose helpers they use.

// How often the visible, active window asks whether anything changed: one indexed read each time.
var CHANGE_POLL_MS = 4000;
var HISTORY_PAGE_SIZE = 50;

var changeMark = null;      // the last mark seen; null until the first answer
var ownWritesRunning = 0;   // own writes under way: the mark they move is the page's own
var ownWriteCount = 0;      // writes finished so far: a poll answer older than the last one is stale
var changePollTimer = null;
var changePolling = false;
var changeWindowActive = true;

var historyEntries = [];
var historyMore = false;
var historyOff = '';
var historyWholeWorkspace = false;
var historyCustomerId = 0;
var historyUndoId = null;

// ---------------------------------------------------------------- own writes and the change mark

// Runs one of the page's own writes (a promise of its bridge call) and takes the mark it leaves as
// seen, so the poll does not fetch again what the write's own reload fetches.
async function ownWrite(call) {
    ownWritesRunning += 1;
    try {
        return await call;
    } finally {
        try {
            var m = await API.GetChangeMark();
            if (m && typeof m.mark === 'string') changeMark = m.mark;
        } catch (e) { /* the next poll takes the mark */ }
        ownWriteCount += 1;
        ownWritesRunning -= 1;
    }
}

function changePollWanted() {
    var main = document.getElementById('mainApp');
    return !!API && changeWindowActive && document.visibilityState !== 'hidden' &&
        !!main && main.style.display !== 'none';
}

function scheduleChangePoll() {
    clearTimeout(changePollTimer);
    changePollTimer = setTimeout(pollChanges, CHANGE_POLL_MS);
}

async function pollChanges() {
    if (changePolling) return;
    changePolling = true;
    try {
        if (changePollWanted() && !ownWritesRunning) {
            var writes = ownWriteCount;
            var m = null;
            try { m = await API.GetChangeMark(); } catch (e) { m = null; }
            if (m && typeof m.mark === 'string' && writes === ownWriteCount && !ownWritesRunning) {
                var changed = changeMark !== null && m.mark !== changeMark;
                changeMark = m.mark;
                if (changed) await refreshShownData();
            }
        }
    } finally {
        changePolling = false;
        scheduleChangePoll();
    }
}

// Fetches again what the main screen shows, keeping the selected customer, the search, the date range
// and the page of the table; an open dialog is left as it is.
async function refreshShownData() {
    var customers = loadCustomers();
    var stats = updateStats();
    var cid = getSelectedCustomerId();
    if (cid) {
        var got = await latestFetch('transactions', function () { return API.GetTransactions(cid); },
            function () { return getSelectedCustomerId() === cid; });
        if (got && got.ok) {
            var page = currentPage;
            setTransactions(Array.isArray(got.value) ? got.value : []);
            currentPage = page;
            applyFilters();
        }
    }
    await customers;
    // The rebuilt customer list shows only what its search box asks for, as before.
    var search = document.querySelector('#customerDropdown .dropdown-search');
    if (search && search.value) search.dispatchEvent(new Event('input'));
    await stats;
}

window.addEventListener('blur', function () { changeWindowActive = false; });
window.addEventListener('focus', function () { changeWindowActive = true; pollChanges(); });
document.addEventListener('visibilitychange', function () { if (document.visibilityState !== 'hidden') pollChanges(); });
scheduleChangePoll();

// ---------------------------------------------------------------- the history dialog

var HISTORY_TABLES = { customers: 'مشتری', transactions: 'تراکنش', payments: 'پرداخت' };
var HISTORY_ACTIONS = { add: 'ثبت', change: 'ویرایش', delete: 'حذف' };
var HISTORY_FIELDS = {
    name: 'نام', date: 'تاریخ', deposit: 'مبلغ واریزی', percentage: 'درصد', commission: 'پورسانت',
    sign: 'نوع', amount: 'مبلغ', description: 'توضیحات', type: 'نوع پرداخت'
};
var UNDO_REFUSALS = {
    changed: 'این ردیف پس از این تغییر دوباره تغییر کرده است',
    gone: 'این ردیف دیگر وجود ندارد',
    taken: 'شناسه این ردیف اکنون از آن ردیف دیگری است',
    'has-transactions': 'این مشتری تراکنش دارد'
};

// A field's value as the page shows it elsewhere: money with its unit, the sign and type by name.
function historyValue(field, v) {
    if (v === null || v === undefined || v === '') return '-';
    if (field === 'deposit' || field === 'commission' || field === 'amount') return format(v);
    if (field === 'percentage') return (Number(v) || 0).toFixed(2);
    if (field === 'sign') return Number(v) < 0 ? 'کاهش' : 'افزایش';
    if (field === 'type') return v === 'misc' ? 'متفرقه' : 'اصلی';
    return String(v);
}

function historyCustomerName(id) {
    var c = customersData.find(function (x) { return x.id == id; });
    return c ? c.name : '';
}

// "When" in the page's Jalali form, with the time of day.
function historyWhen(ms) {
    var d = new Date(Number(ms) || 0);
    return d.toLocaleDateString('fa-IR') + ' ساعت ' +
        d.toLocaleTimeString('fa-IR', { hour: '2-digit', minute: '2-digit' });
}

function historyTitle(e) {
    var row = e.after || e.before || {};
    var title = (HISTORY_ACTIONS[e.action] || e.action) + ' ' + (HISTORY_TABLES[e.table] || e.table);
    if (e.table === 'customers') return title + ' «' + (row.name || '') + '»';
    if (e.table === 'transactions') {
        var name = historyCustomerName(row.customer_id);
        return title + (name ? ' شرکت «' + name + '»' : '');
    }
    return title;
}

// The fields an entry shows: for an edit those that changed, old and new; otherwise the row's own.
function historyDetails(e) {
    var keys = Object.keys(HISTORY_FIELDS).filter(function (k) {
        return (e.after && k in e.after) || (e.before && k in e.before);
    });
    if (e.table === 'customers' && e.action !== 'change') return '';
    return keys.map(function (k) {
        if (e.action === 'change') {
            if (String(e.before[k]) === String(e.after[k])) return '';
            return '<div><span class="history-field">' + HISTORY_FIELDS[k] + ':</span> ' +
                '<span class="history-old">' + escapeHtml(historyValue(k, e.before[k])) + '</span> ← ' +
                '<span class="history-new">' + escapeHtml(historyValue(k, e.after[k])) + '</span></div>';
        }
        var row = e.after || e.before;
        return '<div><span class="history-field">' + HISTORY_FIELDS[k] + ':</span> ' +
            escapeHtml(historyValue(k, row[k])) + '</div>';
    }).join('');
}

function renderHistory() {
    var list = document.getElementById('historyList');
    var note = document.getElementById('historyOffNote');
    note.style.display = historyOff ? '' : 'none';
    document.getElementById('historyOffReason').textContent = historyOff;
    document.getElementById('historyScopeCustomer').classList.toggle('active', !historyWholeWorkspace);
    document.getElementById('historyScopeAll').classList.toggle('active', historyWholeWorkspace);
    document.getElementById('historyScopeCustomer').disabled = !historyCustomerId;
    if (!historyEntries.length) {
        list.innerHTML = '<div class="history-empty">تغییری ثبت نشده است</div>';
    } else {
        list.innerHTML = historyEntries.map(function (e) {
            var id = Number(e.id) || 0;
            return '<div class="history-entry history-' + escapeHtml(e.action) + '" data-id="' + id + '">' +
                '<div class="history-head"><strong>' + escapeHtml(historyTitle(e)) + '</strong>' +
                (historyOff ? '' : '<button type="button" class="history-undo-btn" onclick="askUndoChange(' + id + ')">' +
                    '<i class="fas fa-undo"></i> بازگردانی</button>') +
                '</div>' +
                '<div class="history-details">' + historyDetails(e) + '</div>' +
                '<div class="history-meta">' + escapeHtml(historyWhen(e.at)) + ' · رایانه: ' +
                '<span class="history-station">' + escapeHtml(e.station) + '</span></div>' +
                '</div>';
        }).join('');
    }
    document.getElementById('historyMoreBtn').style.display = historyMore ? '' : 'none';
}

// Fetches the first page (more: the next older one) of the chosen scope.
async function loadHistory(more) {
    var filter = { limit: HISTORY_PAGE_SIZE };
    if (!historyWholeWorkspace && historyCustomerId) filter.customer_id = historyCustomerId;
    if (more && historyEntries.length) filter.before_id = historyEntries[historyEntries.length - 1].id;
    var page;
    try {
        page = await API.GetHistory(filter);
    } catch (e) {
        return;
    }
    if (!page || !Array.isArray(page.entries)) return;
    historyEntries = more ? historyEntries.concat(page.entries) : page.entries;
    historyMore = !!page.more;
    historyOff = page.off || '';
    renderHistory();
}

function openHistory() {
    if (!API) return;
    historyCustomerId = getSelectedCustomerId();
    historyWholeWorkspace = !historyCustomerId;
    historyEntries = [];
    loadHistory(false).then(function () { openModal('historyModal'); });
}

function setHistoryScope(whole) {
    historyWholeWorkspace = whole || !historyCustomerId;
    loadHistory(false);
}

function askUndoChange(id) {
    historyUndoId = id;
    openModal('historyUndoModal');
}

function confirmUndoChange() {
    return runOnce('undoChange', async function () {
        if (!historyUndoId) return;
        var answer;
        try {
            answer = await ownWrite(API.UndoChange(historyUndoId));
        } catch (e) {
            answer = null;
        }
        closeModal('historyUndoModal');
        historyUndoId = null;
        if (!answer || !answer.success) {
            toast((answer && UNDO_REFUSALS[answer.reason]) || 'خطا', 'error');
            return;
        }
        toast('بازگردانده شد', 'success');
        loadHistory(false);
        await refreshShownData();
        if (modalShown('paymentHistoryModal')) openPaymentHistory();
    });
}

// ---------------------------------------------------------------- no silent overwrite

var TRANSACTION_SEEN = ['date', 'deposit', 'percentage', 'commission', 'sign'];
var PAYMENT_SEEN = ['date', 'amount', 'description', 'type'];
var editingSeen = null;     // the row as the edit dialog showed it
var overwriteRetry = null;  // the save to run again over the current values

// An update that is written only over the values the dialog showed ("seen_" + each field).
function withSeen(payload, fields) {
    if (editingSeen) fields.forEach(function (f) { payload['seen_' + f] = editingSeen[f]; });
    return payload;
}

// Another computer changed (or deleted) the row since the dialog opened: show it as it is now and
// ask before writing over it. The edit dialog stays open with the user's values.
function askOverwrite(current, retry) {
    overwriteRetry = current ? retry : null;
    var box = document.getElementById('overwriteCurrent');
    if (!current) {
        document.getElementById('overwriteText').textContent = 'این ردیف در این فاصله از رایانه دیگری حذف شده است.';
        box.innerHTML = '';
    } else {
        document.getElementById('overwriteText').textContent =
            'این ردیف پس از باز شدن این پنجره از رایانه دیگری تغییر کرده است. مقدارهای کنونی:';
        box.innerHTML = Object.keys(HISTORY_FIELDS).filter(function (k) { return k in current && k !== 'name'; })
            .map(function (k) {
                return '<div><span class="history-field">' + HISTORY_FIELDS[k] + ':</span> ' +
                    escapeHtml(historyValue(k, current[k])) + '</div>';
            }).join('');
    }
    document.getElementById('overwriteConfirm').style.display = current ? '' : 'none';
    editingSeen = current;
    openModal('overwriteModal');
}

function confirmOverwrite() {
    closeModal('overwriteModal');
    var retry = overwriteRetry;
    overwriteRetry = null;
    if (retry) retry();
}
