// The page's functions: formatting, toasts, dialogs, dates and the customer dropdown; the customers,
// transactions, payments and statistics panels; the printed reports and the lists saved as files; the
// particle background.

// ---------------------------------------------------------------- bridge and page state

var API = (window.bridge && window.bridge.App) || null;

var customersData = [];
var allTransactions = [];
var filteredTransactions = [];
var currentPage = 1;
var PAGE_SIZE = 10;
var dateFilterFrom = null;
var dateFilterTo = null;
var editingTransactionId = null;
var deleteId = null;

var editingPaymentId = null;
var currentPaymentType = 'main';
var deletePaymentId = null;

var depositsByCustomerData = [];
var lastStats = {};
var exportMenuKind = null;
var depositMode = 'plus';

var _assetCache = {};

// Per loaded transaction, built once per load: its search text and its Jalali date value.
var transSearchTexts = [];
var transDateValues = [];

// Fetch ordering: every fetch notes the workspace it was started for and its own sequence number;
// an answer is dropped when the workspace has changed since, or a later fetch of its kind has
// already been applied (or, for the list, when another customer is selected now).
var workspaceEpoch = 0;
var fetchSeq = { customers: 0, transactions: 0, stats: 0 };
var fetchApplied = { customers: 0, transactions: 0, stats: 0 };

// Runs `call` as the newest fetch of `kind`. Resolves to { ok: true, value } or { ok: false } when its
// answer is the one to show, or to null when it was overtaken (see above) or `stillWanted` says no.
async function latestFetch(kind, call, stillWanted) {
    fetchSeq[kind] += 1;
    var seq = fetchSeq[kind], epoch = workspaceEpoch;
    var outcome;
    try {
        outcome = { ok: true, value: await call() };
    } catch (e) {
        outcome = { ok: false };
    }
    if (epoch !== workspaceEpoch || seq <= fetchApplied[kind] || (stillWanted && !stillWanted())) return null;
    fetchApplied[kind] = seq;
    return outcome;
}

// Saves and deletions send one call at a time: a click while the same action runs does nothing.
var busyActions = {};

async function runOnce(name, action) {
    if (busyActions[name]) return;
    busyActions[name] = true;
    try {
        await action();
    } finally {
        busyActions[name] = false;
    }
}

// ---------------------------------------------------------------- formatting

var numberFormat = new Intl.NumberFormat('en-US', { maximumFractionDigits: 3 });

// Whole amounts, the common case, are grouped by hand: the same text as numberFormat gives them, at a
// fraction of its cost (a list of 100,000 transactions formats 200,000 amounts when it loads).
function groupedInteger(v) {
    var digits = String(v < 0 ? -v : v);
    var head = digits.length % 3 || 3;
    var out = digits.slice(0, head);
    for (var i = head; i < digits.length; i += 3) out += ',' + digits.slice(i, i + 3);
    return v < 0 ? '-' + out : out;
}

function formatNum(n) {
    var v = Number(n);
    if (n === null || n === undefined || !v) v = 0;
    return Number.isSafeInteger(v) ? groupedInteger(v) : numberFormat.format(v);
}

function format(n) {
    return formatNum(n) + ' ریال';
}

function escapeHtml(s) {
    if (s === null || s === undefined) return '';
    return String(s)
        .replace(/&/g, '&amp;')
        .replace(/</g, '&lt;')
        .replace(/>/g, '&gt;')
        .replace(/"/g, '&quot;')
        .replace(/'/g, '&#39;');
}

function toast(msg, type) {
    var el = document.getElementById('toast');
    if (!el) return;
    el.textContent = msg;
    el.className = 'toast ' + (type || 'success') + ' show';
    clearTimeout(el._t);
    el._t = setTimeout(function () { el.classList.remove('show'); }, 3000);
}

function parseMoneyInput(v) {
    var text = (v === null || v === undefined) ? '' : String(v);
    var m = text.replace(/,/g, '').match(/^(\d+(\.\d*)?|\.\d+)/);
    return m ? parseFloat(m[0]) : 0;
}

function formatMoneyInput(el) {
    var old = el.value;
    var fromEnd = old.length - (el.selectionStart === null ? old.length : el.selectionStart);
    var text = old.replace(/[^0-9.]/g, '');
    var dot = text.indexOf('.');
    if (dot >= 0) text = text.slice(0, dot + 1) + text.slice(dot + 1).replace(/\./g, '');
    var hasDot = dot >= 0;
    var parts = text.split('.');
    var intPart = parts[0].replace(/^0+(?=\d)/, '');
    var fraction = hasDot ? parts[1].slice(0, 2) : '';
    intPart = intPart.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
    var value = intPart + (hasDot ? '.' + fraction : '');
    el.value = value;
    var caret = Math.max(0, value.length - fromEnd);
    if (fromEnd > value.length) caret = 0;
    try { el.setSelectionRange(caret, caret); } catch (e) { /* fields without a caret */ }
}

// ---------------------------------------------------------------- dialogs

function closeModal(id) {
    var el = document.getElementById(id);
    if (el) el.classList.remove('show');
}

function openModal(id) {
    var el = document.getElementById(id);
    if (!el) return;
    // A dialog opened while another is shown lies above it: move it to the end of the body.
    document.body.appendChild(el);
    el.classList.add('show');
}

function modalShown(id) {
    var el = document.getElementById(id);
    return !!el && el.classList.contains('show');
}

document.addEventListener('click', function (e) {
    if (e.target.classList && e.target.classList.contains('modal')) e.target.classList.remove('show');
});

document.addEventListener('keydown', function (e) {
    if (e.key !== 'Escape') return;
    closeExportMenu();
    document.querySelectorAll('.modal.show').forEach(function (m) { m.classList.remove('show'); });
});

// ---------------------------------------------------------------- dates

function toLatinDigits(s) {
    if (s === null || s === undefined) return '';
    return String(s).replace(/[\u06F0-\u06F9]/g, function (d) { return String(d.charCodeAt(0) - 0x06F0); });
}

function readLeadingInt(piece) {
    var m = /^\s*(\d+)/.exec(piece);
    return m ? parseInt(m[1], 10) : NaN;
}

function parseJalaliValue(str) {
    if (str === null || str === undefined || str === '') return null;
    var pieces = toLatinDigits(str).trim().split('/');
    if (pieces.length !== 3) return null;
    var y = readLeadingInt(pieces[0]);
    var m = readLeadingInt(pieces[1]);
    var d = readLeadingInt(pieces[2]);
    if (!y || !m || !d) return null;
    return y * 10000 + m * 100 + d;
}

function todayJalali() {
    return new Date().toLocaleDateString('fa-IR');
}

function setTodayDate() {
    document.getElementById('transDate').value = todayJalali();
}

function setTodayPaymentDate() {
    document.getElementById('payDate').value = todayJalali();
}

// ---------------------------------------------------------------- customer dropdown

function initCustomDropdown() {
    var dropdown = document.getElementById('customerDropdown');
    if (!dropdown) return;
    var trigger = dropdown.querySelector('.dropdown-trigger');
    var search = dropdown.querySelector('.dropdown-search');
    var list = dropdown.querySelector('.dropdown-list');
    var text = dropdown.querySelector('.dropdown-text');

    trigger.addEventListener('click', function (e) {
        e.stopPropagation();
        dropdown.classList.toggle('open');
        if (dropdown.classList.contains('open')) search.focus();
    });
    search.addEventListener('click', function (e) { e.stopPropagation(); });
    document.addEventListener('click', function () { dropdown.classList.remove('open'); });

    function showMatching() {
        var q = search.value.trim().toLowerCase();
        list.querySelectorAll('.dropdown-item').forEach(function (item) {
            item.style.display = item.textContent.toLowerCase().indexOf(q) >= 0 ? '' : 'none';
        });
    }
    search.addEventListener('input', showMatching);

    // Before a workspace's customers have arrived the list holds nothing at all.
    window.emptyDropdown = function () {
        list.innerHTML = '';
        search.value = '';
        text.textContent = '-- انتخاب مشتری --';
        text.setAttribute('data-value', '');
    };

    window.refreshDropdown = function () {
        list.innerHTML = '';
        if (!customersData.length) {
            var none = document.createElement('div');
            none.className = 'dropdown-item';
            none.setAttribute('role', 'option');
            none.setAttribute('aria-disabled', 'true');
            none.style.color = '#9ca3af';
            none.textContent = 'مشتریای یافت نشد';
            list.appendChild(none);
            return;
        }
        customersData.forEach(function (c) {
            var item = document.createElement('div');
            item.className = 'dropdown-item';
            item.id = 'customerOption' + (Number(c.id) || 0);
            item.setAttribute('role', 'option');
            item.setAttribute('aria-selected', String(c.id) === text.getAttribute('data-value') ? 'true' : 'false');
            item.textContent = c.name;
            item.addEventListener('click', function () {
                text.textContent = c.name;
                text.setAttribute('data-value', String(c.id));
                list.querySelectorAll('.dropdown-item').forEach(function (i) { i.setAttribute('aria-selected', i === item ? 'true' : 'false'); });
                dropdown.classList.remove('open');
                search.value = '';
                list.querySelectorAll('.dropdown-item').forEach(function (i) { i.style.display = ''; });
                onCustomerChange();
            });
            list.appendChild(item);
        });
    };
}

// ---------------------------------------------------------------- customers

async function loadCustomers() {
    if (!API) return;
    var got = await latestFetch('customers', function () { return API.GetCustomers(); });
    if (!got || !got.ok) return;
    customersData = Array.isArray(got.value) ? got.value : [];
    if (typeof refreshDropdown === 'function') refreshDropdown();
}

function onCustomerChange() {
    loadTransactions();
    updateStats();
}

function getSelectedCustomerId() {
    var el = document.querySelector('#customerDropdown .dropdown-text');
    if (!el) return 0;
    var v = el.getAttribute('data-value');
    return v ? (parseInt(v, 10) || 0) : 0;
}

function addCustomer() {
    document.getElementById('customerName').value = '';
    openModal('customerModal');
}

function saveCustomer() {
    return runOnce('customer', async function () {
        var name = document.getElementById('customerName').value.trim();
        if (!name) { toast('نام را وارد کنید', 'error'); return; }
        var answer;
        try {
            answer = await ownWrite(API.AddCustomer(name));
        } catch (e) {
            toast('خطا', 'error');
            return;
        }
        if (answer && answer.id > 0) {
            closeModal('customerModal');
            await loadCustomers();
            toast('مشتری اضافه شد', 'success');
        } else {
            toast('قبلاً ثبت شده', 'error');
        }
    });
}

// ---------------------------------------------------------------- transactions

function signOf(t) {
    return t && t.sign < 0 ? -1 : 1;
}

function percentText(t) {
    return (Number(t.percentage) || 0).toFixed(2);
}

function updateTransTitle(cid) {
    var title = document.getElementById('transTitle');
    if (!title) return;
    var customer = cid ? customersData.find(function (c) { return c.id == cid; }) : null;
    if (customer) {
        title.innerHTML = 'تراکنشهای شرکت <span class="trans-company-name">' + escapeHtml(customer.name) + '</span>';
    } else {
        title.textContent = 'تراکنشها';
    }
}

function emptyRow(columns, text) {
    return '<tr><td class="empty-cell" colspan="' + columns + '">' + text + '</td></tr>';
}

function clearTransactionsView(message) {
    allTransactions = [];
    filteredTransactions = [];
    transSearchTexts = [];
    transDateValues = [];
    currentPage = 1;
    document.getElementById('tableBody').innerHTML = emptyRow(7, message);
    renderPagination(0);
    renderFilterSummary();
}

// One pass over the loaded list. A customer's dates and percentages repeat from row to row, so each
// distinct date is read (its Jalali value, its lower-case text) and each percentage written once. Only
// the date is lower-cased: the amounts and the percentage are digits and punctuation.
function setTransactions(list) {
    allTransactions = list;
    transSearchTexts = new Array(list.length);
    transDateValues = new Array(list.length);
    var dates = new Map(), percents = new Map();
    for (var i = 0; i < list.length; i++) {
        var t = list[i];
        var s = signOf(t);
        var dateText = t.date === null || t.date === undefined ? '' : String(t.date);
        var date = dates.get(dateText);
        if (!date) {
            date = { text: dateText.toLowerCase(), value: parseJalaliValue(dateText) };
            dates.set(dateText, date);
        }
        var percent = percents.get(t.percentage);
        if (percent === undefined) {
            percent = percentText(t);
            percents.set(t.percentage, percent);
        }
        // joined, not added up: one flat text, not a chain of pieces the first search would have to copy
        transSearchTexts[i] = [date.text, formatNum(t.deposit * s), percent, formatNum(t.commission * s)].join(' ');
        transDateValues[i] = date.value;
    }
    filteredTransactions = list;
    currentPage = 1;
}

async function loadTransactions() {
    var cid = getSelectedCustomerId();
    updateTransTitle(cid);
    document.getElementById('searchInput').value = '';
    document.getElementById('filterFromDate').value = '';
    document.getElementById('filterToDate').value = '';
    dateFilterFrom = null;
    dateFilterTo = null;

    var got = await latestFetch('transactions', function () { return cid ? API.GetTransactions(cid) : []; },
        function () { return getSelectedCustomerId() === cid; });
    if (!got) return;
    if (!cid) {
        clearTransactionsView('مشتری انتخاب کنید');
        return;
    }
    if (!got.ok) {
        // Never leave another customer's rows under this customer's title.
        clearTransactionsView('تراکنشی نیست');
        return;
    }
    setTransactions(Array.isArray(got.value) ? got.value : []);
    renderTransactionsTable();
    renderFilterSummary();
}

function totalPagesOf(count) {
    return Math.max(1, Math.ceil(count / PAGE_SIZE));
}

function renderTransactionsTable() {
    var body = document.getElementById('tableBody');
    if (!filteredTransactions.length) {
        body.innerHTML = emptyRow(7, 'تراکنشی نیست');
        renderPagination(0);
        return;
    }
    var totalPages = totalPagesOf(filteredTransactions.length);
    if (currentPage > totalPages) currentPage = totalPages;
    var start = (currentPage - 1) * PAGE_SIZE;
    var rows = filteredTransactions.slice(start, start + PAGE_SIZE);
    var html = '';
    rows.forEach(function (t, i) {
        var s = signOf(t);
        var id = Number(t.id) || 0;
        html += '<tr' + (s < 0 ? ' class="row-negative"' : '') + '>' +
            '<td>' + formatNum(start + i + 1) + '</td>' +
            '<td>' + escapeHtml(t.date) + '</td>' +
            '<td>' + formatNum(t.deposit * s) + '</td>' +
            '<td>%' + percentText(t) + '</td>' +
            '<td>' + formatNum(t.commission * s) + '</td>' +
            '<td>' + (s < 0 ? '<span class="sign-badge minus">\u2212</span>' : '<span class="sign-badge plus">+</span>') + '</td>' +
            '<td><button type="button" class="edit-btn" aria-label="' + rowActionLabel('ویرایش', 'تراکنش', start + i + 1) + '" onclick="editTransaction(' + id + ')"><i class="fas fa-edit"></i></button> ' +
            '<button type="button" class="delete-btn" aria-label="' + rowActionLabel('حذف', 'تراکنش', start + i + 1) + '" onclick="delTrans(' + id + ')"><i class="fas fa-trash"></i></button></td>' +
            '</tr>';
    });
    body.innerHTML = html;
    renderPagination(totalPages);
}

function getPageList(current, total) {
    var taken = [];
    [1, total, current - 1, current, current + 1].forEach(function (p) {
        if (p >= 1 && p <= total && taken.indexOf(p) < 0) taken.push(p);
    });
    taken.sort(function (a, b) { return a - b; });
    var list = [];
    for (var i = 0; i < taken.length; i++) {
        if (i > 0) {
            var gap = taken[i] - taken[i - 1];
            if (gap === 2) list.push(taken[i] - 1);
            else if (gap > 2) list.push('...');
        }
        list.push(taken[i]);
    }
    return list;
}

function goToPage(p) {
    var totalPages = totalPagesOf(filteredTransactions.length);
    if (p < 1 || p > totalPages || p === currentPage) return;
    currentPage = p;
    renderTransactionsTable();
}

function renderPagination(totalPages) {
    var bar = document.getElementById('transPagination');
    if (!bar) return;
    if (totalPages <= 1) { bar.innerHTML = ''; return; }
    var html = '<button type="button" class="page-btn nav" aria-label="صفحه قبل"' + (currentPage <= 1 ? ' disabled' : '') +
        ' onclick="goToPage(' + (currentPage - 1) + ')"><i class="fas fa-chevron-right"></i></button>';
    getPageList(currentPage, totalPages).forEach(function (p) {
        if (p === '...') {
            html += '<span class="page-dots">\u2026</span>';
        } else {
            html += '<button type="button" class="page-btn' + (p === currentPage ? ' active" aria-current="page' : '') +
                '" onclick="goToPage(' + p + ')">' + formatNum(p) + '</button>';
        }
    });
    html += '<button type="button" class="page-btn nav" aria-label="صفحه بعد"' + (currentPage >= totalPages ? ' disabled' : '') +
        ' onclick="goToPage(' + (currentPage + 1) + ')"><i class="fas fa-chevron-left"></i></button>';
    html += '<span class="page-info">صفحه ' + formatNum(currentPage) + ' از ' + formatNum(totalPages) +
        ' \u00a0·\u00a0 ' + formatNum(filteredTransactions.length) + ' تراکنش</span>';
    bar.innerHTML = html;
}

function applyFilters() {
    var q = document.getElementById('searchInput').value.trim().toLowerCase();
    var ranged = dateFilterFrom !== null || dateFilterTo !== null;
    if (!q && !ranged) {
        filteredTransactions = allTransactions;
    } else {
        var out = [];
        for (var i = 0; i < allTransactions.length; i++) {
            if (ranged) {
                var v = transDateValues[i];
                if (v === null) continue;
                if (dateFilterFrom !== null && v < dateFilterFrom) continue;
                if (dateFilterTo !== null && v > dateFilterTo) continue;
            }
            if (q && transSearchTexts[i].indexOf(q) < 0) continue;
            out.push(allTransactions[i]);
        }
        filteredTransactions = out;
    }
    renderTransactionsTable();
    renderFilterSummary();
}

function filterTable() {
    currentPage = 1;
    applyFilters();
}

function applyDateFilter() {
    var from = document.getElementById('filterFromDate').value.trim();
    var to = document.getElementById('filterToDate').value.trim();
    if (!from && !to) { toast('حداقل یک تاریخ وارد کنید', 'error'); return; }
    dateFilterFrom = from ? parseJalaliValue(from) : null;
    dateFilterTo = to ? parseJalaliValue(to) : null;
    currentPage = 1;
    applyFilters();
}

function clearDateFilter() {
    document.getElementById('filterFromDate').value = '';
    document.getElementById('filterToDate').value = '';
    dateFilterFrom = null;
    dateFilterTo = null;
    currentPage = 1;
    applyFilters();
}

function renderFilterSummary() {
    var box = document.getElementById('filterSummary');
    if (!box) return;
    if (dateFilterFrom === null && dateFilterTo === null) {
        box.style.display = 'none';
        box.innerHTML = '';
        return;
    }
    var deposits = 0, commissions = 0;
    filteredTransactions.forEach(function (t) {
        var s = signOf(t);
        deposits += (Number(t.deposit) || 0) * s;
        commissions += (Number(t.commission) || 0) * s;
    });
    box.innerHTML = '<span>جمع واریزی در بازه: <strong>' + format(deposits) + '</strong></span>' +
        '<span>جمع پورسانت در بازه: <strong>' + format(commissions) + '</strong></span>';
    box.style.display = 'flex';
}

function setTransSign(sign) {
    document.getElementById('transSign').value = sign;
    var toggle = document.getElementById('transSignToggle');
    if (!toggle) return;
    toggle.querySelectorAll('.sign-btn').forEach(function (b) {
        var on = parseInt(b.getAttribute('data-sign'), 10) === sign;
        b.classList.toggle('active', on);
        b.setAttribute('aria-pressed', on ? 'true' : 'false');
    });
}

function openTransactionDialog(editData) {
    if (!getSelectedCustomerId()) { toast('مشتری انتخاب کنید', 'error'); return; }
    if (editData) {
        editingTransactionId = editData.id;
        editingSeen = editData;
        document.getElementById('transDate').value = editData.date || '';
        document.getElementById('transDeposit').value = editData.deposit ? formatNum(editData.deposit) : '';
        document.getElementById('transPercent').value = editData.percentage ? editData.percentage : '0';
        setTransSign(editData.sign < 0 ? -1 : 1);
        calculateCommission();
        document.getElementById('transactionTitle').textContent = 'ویرایش تراکنش';
    } else {
        editingTransactionId = null;
        document.getElementById('transDate').value = '';
        document.getElementById('transDeposit').value = '';
        document.getElementById('transPercent').value = '0';
        setTransSign(1);
        document.getElementById('commissionResult').textContent = '0 ریال';
        document.getElementById('transactionTitle').textContent = 'تراکنش جدید';
    }
    openModal('transactionModal');
}

function readPercent() {
    var p = parseFloat(document.getElementById('transPercent').value);
    return isNaN(p) ? 0 : p;
}

function calculateCommission() {
    var d = parseMoneyInput(document.getElementById('transDeposit').value);
    document.getElementById('commissionResult').textContent = format(d * readPercent() / 100);
}

function saveTransaction() {
    return runOnce('transaction', async function () {
        var cid = getSelectedCustomerId();
        var date = document.getElementById('transDate').value.trim();
        var deposit = parseMoneyInput(document.getElementById('transDeposit').value);
        var percentage = readPercent();
        var sign = parseInt(document.getElementById('transSign').value, 10) === -1 ? -1 : 1;
        if (!date) { toast('تاریخ وارد کنید', 'error'); return; }
        if (!deposit) { toast('مبلغ نامعتبر', 'error'); return; }
        var payload = {
            customer_id: cid,
            date: date,
            deposit: deposit,
            percentage: percentage,
            commission: deposit * percentage / 100,
            sign: sign
        };
        try {
            if (editingTransactionId) {
                payload.id = editingTransactionId;
                var checked = await ownWrite(API.UpdateTransaction(withSeen(payload, TRANSACTION_SEEN)));
                if (checked && checked.conflict) { askOverwrite(checked.current, saveTransaction); return; }
                toast('ویرایش شد', 'success');
            } else {
                await ownWrite(API.AddTransaction(payload));
                toast('ثبت شد', 'success');
            }
        } catch (e) {
            toast('خطا', 'error');
            return;
        }
        closeModal('transactionModal');
        editingTransactionId = null;
        loadTransactions();
        updateStats();
    });
}

async function editTransaction(id) {
    var t;
    try {
        t = await API.GetTransaction(id);
    } catch (e) {
        return;
    }
    if (t && t.id) openTransactionDialog(t);
}

function delTrans(id) {
    deleteId = id;
    openModal('deleteModal');
}

function confirmTransactionDelete() {
    return runOnce('deleteTransaction', async function () {
        if (!deleteId) return;
        try {
            await ownWrite(API.DeleteTransaction(deleteId));
            loadTransactions();
            updateStats();
            toast('حذف شد', 'success');
        } catch (e) {
            toast('خطا', 'error');
        }
        closeModal('deleteModal');
        deleteId = null;
    });
}

// ---------------------------------------------------------------- payments

function openPaymentDialog(type, editData) {
    currentPaymentType = type || 'main';
    document.getElementById('payType').value = currentPaymentType;
    var base = currentPaymentType === 'main' ? 'پرداخت اصلی' : 'پرداخت متفرقه';
    var title = document.getElementById('paymentTitle');
    if (editData) {
        editingPaymentId = editData.id;
        editingSeen = editData;
        document.getElementById('payDate').value = editData.date || '';
        document.getElementById('payAmount').value = editData.amount ? formatNum(editData.amount) : '';
        document.getElementById('payDesc').value = editData.description || '';
        title.textContent = 'ویرایش ' + base;
    } else {
        editingPaymentId = null;
        document.getElementById('payDate').value = '';
        document.getElementById('payAmount').value = '';
        document.getElementById('payDesc').value = '';
        title.textContent = base;
    }
    openModal('paymentModal');
}

function savePayment() {
    return runOnce('payment', async function () {
        var date = document.getElementById('payDate').value.trim();
        var amount = parseMoneyInput(document.getElementById('payAmount').value);
        var description = document.getElementById('payDesc').value.trim();
        var type = document.getElementById('payType').value;
        if (!date) { toast('تاریخ وارد کنید', 'error'); return; }
        if (!amount) { toast('مبلغ نامعتبر', 'error'); return; }
        var editing = !!editingPaymentId;
        var answer;
        try {
            if (editing) {
                answer = await ownWrite(API.UpdatePayment(withSeen({ id: editingPaymentId, date: date, amount: amount, description: description, type: type }, PAYMENT_SEEN)));
            } else {
                answer = await ownWrite(API.AddPayment({ date: date, amount: amount, description: description, type: type }));
            }
        } catch (e) {
            toast('خطا', 'error');
            return;
        }
        if (answer && answer.error) { toast('خطا', 'error'); return; }
        if (answer && answer.conflict) { askOverwrite(answer.current, savePayment); return; }
        toast(editing ? 'ویرایش شد' : 'ثبت شد', 'success');
        closeModal('paymentModal');
        editingPaymentId = null;
        updateStats();
        if (modalShown('paymentHistoryModal')) openPaymentHistory();
    });
}

async function openPaymentHistory() {
    var payments;
    try {
        payments = await API.GetPayments();
    } catch (e) {
        return;
    }
    var body = document.getElementById('paymentHistoryBody');
    if (!Array.isArray(payments) || !payments.length) {
        body.innerHTML = emptyRow(6, 'پرداختی نیست');
    } else {
        body.innerHTML = payments.map(function (p, i) {
            var id = Number(p.id) || 0;
            var typeLabel = p.type === 'misc'
                ? '<span style="color:#f59e0b">متفرقه</span>'
                : '<span style="color:#10b981">اصلی</span>';
            return '<tr>' +
                '<td>' + formatNum(i + 1) + '</td>' +
                '<td>' + typeLabel + '</td>' +
                '<td>' + escapeHtml(p.date) + '</td>' +
                '<td>' + formatNum(p.amount) + '</td>' +
                '<td>' + (p.description ? escapeHtml(p.description) : '-') + '</td>' +
                '<td><button type="button" class="edit-btn" aria-label="' + rowActionLabel('ویرایش', 'پرداخت', i + 1) + '" onclick="editPayment(' + id + ')"><i class="fas fa-edit"></i></button> ' +
                '<button type="button" class="delete-btn" aria-label="' + rowActionLabel('حذف', 'پرداخت', i + 1) + '" onclick="delPayment(' + id + ')"><i class="fas fa-trash"></i></button></td>' +
                '</tr>';
        }).join('');
    }
    if (!modalShown('paymentHistoryModal')) openModal('paymentHistoryModal');
}

async function editPayment(id) {
    var payments;
    try {
        payments = await API.GetPayments();
    } catch (e) {
        return;
    }
    var p = (Array.isArray(payments) ? payments : []).find(function (x) { return x.id == id; });
    if (p) openPaymentDialog(p.type, p);
}

function delPayment(id) {
    deletePaymentId = id;
    openModal('deletePaymentModal');
}

function confirmPaymentDelete() {
    return runOnce('deletePayment', async function () {
        if (!deletePaymentId) return;
        try {
            await ownWrite(API.DeletePayment(deletePaymentId));
            updateStats();
            toast('حذف شد', 'success');
            if (modalShown('paymentHistoryModal')) openPaymentHistory();
        } catch (e) {
            toast('خطا', 'error');
        }
        closeModal('deletePaymentModal');
        deletePaymentId = null;
    });
}

// ---------------------------------------------------------------- statistics

var STAT_FIELDS = [
    ['statDeposits', 'totalDeposits'],
    ['statCommission', 'totalCommission'],
    ['statPaid', 'totalPaid'],
    ['statMisc', 'totalMisc'],
    ['statRemaining', 'remaining'],
    ['fullDeposits', 'totalDeposits'],
    ['fullCommission', 'totalCommission'],
    ['fullPaid', 'totalPaid'],
    ['fullRemaining', 'remaining']
];

// What the statistics show before any answer, kept as the page states it.
var statInitialTexts = {};

function rememberInitialStats() {
    STAT_FIELDS.forEach(function (f) {
        var el = document.getElementById(f[0]);
        if (el) statInitialTexts[f[0]] = el.textContent;
    });
}

function showInitialStats() {
    STAT_FIELDS.forEach(function (f) {
        var el = document.getElementById(f[0]);
        if (el && f[0] in statInitialTexts) el.textContent = statInitialTexts[f[0]];
    });
}

async function updateStats() {
    if (!API) return;
    var got = await latestFetch('stats', function () { return API.GetStats(); });
    if (!got || !got.ok) return;
    var stats = got.value || {};
    lastStats = stats;
    STAT_FIELDS.forEach(function (f) {
        var el = document.getElementById(f[0]);
        if (el) el.textContent = format(stats[f[1]]);
    });
}

function showFullStats() {
    updateStats();
    openModal('statsModal');
}

async function showDepositsByCustomer() {
    if (!API) return;
    var rows;
    try {
        rows = await API.GetDepositsByCustomer();
    } catch (e) {
        toast('خطا', 'error');
        return;
    }
    depositsByCustomerData = Array.isArray(rows) ? rows : [];
    depositMode = 'plus';
    setDepositMode('plus');
    openModal('depositsByCustomerModal');
}

function setDepositMode(mode) {
    depositMode = mode;
    document.querySelectorAll('#depositModeToggle .sign-btn').forEach(function (b) {
        var on = b.getAttribute('data-mode') === mode;
        b.classList.toggle('active', on);
        b.setAttribute('aria-pressed', on ? 'true' : 'false');
    });
    renderDepositsByCustomer();
}

function renderDepositsByCustomer() {
    var body = document.getElementById('depositsByCustomerBody');
    var total = document.getElementById('depositModeTotal');
    if (!depositsByCustomerData.length) {
        body.innerHTML = emptyRow(3, 'مشتریای نیست');
        total.textContent = format(0);
        return;
    }
    var sum = 0;
    body.innerHTML = depositsByCustomerData.map(function (r, i) {
        var value = Number(depositMode === 'minus' ? r.negative_deposit : r.positive_deposit) || 0;
        sum += value;
        return '<tr><td>' + formatNum(i + 1) + '</td><td>' + escapeHtml(r.customer_name) + '</td><td>' + format(value) + '</td></tr>';
    }).join('');
    total.textContent = format(sum);
}

// ---------------------------------------------------------------- printed reports

function assetUrl(path) {
    return location.origin + '/' + path;
}

function blobToDataUrl(blob) {
    return new Promise(function (resolve, reject) {
        var reader = new FileReader();
        reader.onload = function () { resolve(reader.result); };
        reader.onerror = function () { reject(reader.error); };
        reader.readAsDataURL(blob);
    });
}

async function assetDataUrl(path) {
    if (_assetCache[path]) return _assetCache[path];
    try {
        var response = await fetch(assetUrl(path));
        if (!response.ok) throw new Error('status ' + response.status);
        var url = await blobToDataUrl(await response.blob());
        _assetCache[path] = url;
        return url;
    } catch (e) {
        return assetUrl(path);
    }
}

function printDocStyles(fontUrl) {
    return [
        "@font-face { font-family: 'AppFont'; src: url('" + fontUrl + "') format('truetype'); }",
        "* { font-family: 'AppFont', Tahoma, sans-serif; margin: 0; padding: 0; box-sizing: border-box; }",
        'body { padding: 0; font-size: 13px; color: #1f2937; background: #fff; }',
        '.doc-header { display: flex; align-items: center; gap: 18px; padding: 34px 36px 22px; border-bottom: 3px solid #2563eb; position: relative; }',
        ".doc-header::after { content: ''; position: absolute; bottom: -3px; right: 36px; width: 110px; height: 3px; background: #1d4ed8; }",
        '.doc-logo { width: 64px; height: 64px; border-radius: 16px; box-shadow: 0 6px 18px rgba(37,99,235,.28); }',
        '.doc-heading h2 { font-size: 19px; color: #111827; margin-bottom: 5px; }',
        '.doc-heading h3 { font-size: 13px; color: #2563eb; font-weight: 700; }',
        '.doc-heading .doc-sub { font-size: 10px; color: #9ca3af; margin-top: 2px; }',
        '.doc-body { padding: 26px 36px; }',
        'table { width: 100%; border-collapse: collapse; font-size: 12.5px; }',
        'th { background: linear-gradient(135deg, #2563eb, #1d4ed8); color: #fff; padding: 11px 8px; font-size: 11.5px; font-weight: 700; }',
        'th:first-child { border-top-right-radius: 8px; }',
        'th:last-child { border-top-left-radius: 8px; }',
        'td { padding: 10px 8px; text-align: center; border-bottom: 1px solid #eef1f5; }',
        'tr:nth-child(even) td { background: #f8fafc; }',
        'tr:last-child td { border-bottom: none; }',
        '.row-negative td { color: #dc2626; }',
        '.sign-badge { display: inline-block; width: 20px; height: 20px; line-height: 20px; border-radius: 50%; font-weight: 700; font-size: 12px; }',
        '.sign-badge.plus { background: #d1fae5; color: #059669; }',
        '.sign-badge.minus { background: #fee2e2; color: #dc2626; }',
        '.stat-table td { font-weight: 700; font-size: 14px; }',
        '.stat-table th { width: 50%; }',
        '.stat-table .highlight td { background: #fef2f2; color: #dc2626; }',
        '.doc-footer { display: flex; justify-content: space-between; margin: 30px 36px 20px; padding-top: 12px; border-top: 1px solid #e5e7eb; font-size: 10px; color: #9ca3af; }',
        '@media print { @page { size: A4; margin: 0; } body { print-color-adjust: exact; -webkit-print-color-adjust: exact; } }'
    ].join('\n');
}

// `title` and `subtitle` are markup already: callers escape what comes from stored data.
async function printDocument(title, subtitle, bodyHtml) {
    var win = window.open('', '_blank', 'width=1000,height=800');
    if (win) {
        try {
            win.document.open();
            win.document.write('<!DOCTYPE html><html dir="rtl"><head><meta charset="UTF-8"><title>' + title +
                '</title></head><body style="font-family:Tahoma;color:#6b7280;padding:40px;text-align:center">' +
                'در حال آمادهسازی چاپ...</body></html>');
            win.document.close();
        } catch (e) { /* the report is written below all the same */ }
    }
    var fontUrl = await assetDataUrl('vazir.ttf');
    var logoUrl = await assetDataUrl('logo.png');
    if (!win) return null;
    var doc = win.document;
    doc.open();
    doc.write('<!DOCTYPE html><html dir="rtl"><head><meta charset="UTF-8"><title>' + title + '</title>' +
        '<style>' + printDocStyles(fontUrl) + '</style></head><body>' +
        '<div class="doc-header"><img class="doc-logo" src="' + escapeHtml(logoUrl) + '" alt="">' +
        '<div class="doc-heading"><h2>شرکت Tarnovel</h2><h3>' + title + '</h3><div class="doc-sub">' + subtitle + '</div></div></div>' +
        '<div class="doc-body">' + bodyHtml + '</div>' +
        '<div class="doc-footer"><span>تاریخ چاپ: ' + todayJalali() + '</span><span>Tarnovel</span></div>' +
        '</body></html>');
    doc.close();
    setTimeout(function () {
        try {
            win.focus();
            win.print();
        } catch (e) { /* the user can still print from the window */ }
    }, 600);
    return win;
}

function printTransactions() {
    var cid = getSelectedCustomerId();
    if (!cid) { toast('مشتری انتخاب کنید', 'error'); return; }
    var customer = customersData.find(function (c) { return c.id == cid; });
    var title = customer ? 'تراکنشهای ' + escapeHtml(customer.name) : 'تراکنشها';
    var rows = allTransactions.map(function (t, i) {
        var s = signOf(t);
        return '<tr' + (s < 0 ? ' class="row-negative"' : '') + '>' +
            '<td>' + (i + 1) + '</td>' +
            '<td>' + escapeHtml(t.date) + '</td>' +
            '<td>' + formatNum(t.deposit * s) + '</td>' +
            '<td>%' + percentText(t) + '</td>' +
            '<td>' + formatNum(t.commission * s) + '</td>' +
            '<td>' + (s < 0 ? '<span class="sign-badge minus">\u2212</span>' : '<span class="sign-badge plus">+</span>') + '</td>' +
            '</tr>';
    }).join('');
    var table = '<table><thead><tr><th>ردیف</th><th>تاریخ</th><th>واریزی (ریال)</th><th>درصد</th>' +
        '<th>پورسانت (ریال)</th><th>نوع</th></tr></thead><tbody>' + rows + '</tbody></table>';
    printDocument(title, 'گزارش تراکنشهای مشتری', table);
}

function printPayments() {
    var rows = '';
    var bodyRows = document.querySelectorAll('#paymentHistoryBody tr');
    bodyRows.forEach(function (tr, i) {
        var cells = tr.cells;
        if (cells.length < 5) return;
        rows += '<tr><td>' + (i + 1) + '</td><td>' + cells[1].innerHTML + '</td>' +
            '<td>' + escapeHtml(cells[2].textContent) + '</td>' +
            '<td>' + escapeHtml(cells[3].textContent) + '</td>' +
            '<td>' + escapeHtml(cells[4].textContent) + '</td></tr>';
    });
    var table = '<table><thead><tr><th>ردیف</th><th>نوع</th><th>تاریخ</th><th>مبلغ (ریال)</th><th>توضیحات</th></tr></thead>' +
        '<tbody>' + rows + '</tbody></table>';
    printDocument('لیست پرداختیها', 'گزارش کامل پرداختها', table);
}

function printStats() {
    function text(id) { return escapeHtml(document.getElementById(id).textContent); }
    var table = '<table class="stat-table"><tbody>' +
        '<tr><th>کل واریزی</th><td>' + text('statDeposits') + '</td></tr>' +
        '<tr><th>کل پورسانت</th><td>' + text('statCommission') + '</td></tr>' +
        '<tr><th>پرداخت اصلی</th><td>' + text('statPaid') + '</td></tr>' +
        '<tr><th>پرداخت متفرقه</th><td>' + text('statMisc') + '</td></tr>' +
        '<tr class="highlight"><th>باقیمانده</th><td>' + text('statRemaining') + '</td></tr>' +
        '</tbody></table>';
    printDocument('گزارش مالی', 'خلاصه وضعیت حساب', table);
}

// ---------------------------------------------------------------- lists saved as files

// Each list goes to the service as the page shows it; the service writes the workbook or the CSV and
// answers its name and bytes, which the page saves as a download. The native windows turn that download
// into the system's save dialog, so this is the same for every host.

function openExportMenu(kind, button, event) {
    if (event) event.stopPropagation();
    var menu = document.getElementById('exportMenu');
    if (menu.classList.contains('open') && exportMenuKind === kind) { closeExportMenu(); return; }
    exportMenuKind = kind;
    var r = button.getBoundingClientRect();
    menu.classList.add('open');
    menu.style.top = Math.min(r.bottom + 4, window.innerHeight - menu.offsetHeight - 4) + 'px';
    menu.style.left = Math.max(4, Math.min(r.right - menu.offsetWidth, window.innerWidth - menu.offsetWidth - 4)) + 'px';
}

function closeExportMenu() {
    document.getElementById('exportMenu').classList.remove('open');
}

document.addEventListener('click', closeExportMenu);

function chooseExportFormat(format) {
    var kind = exportMenuKind;
    closeExportMenu();
    if (kind) exportList(kind, format);
}

// Today in the Solar Hijri calendar with Latin digits, for file names: 1403-05-09.
function fileDate() {
    try {
        return new Intl.DateTimeFormat('fa-IR-u-nu-latn', { year: 'numeric', month: '2-digit', day: '2-digit' })
            .format(new Date()).replace(/\//g, '-');
    } catch (e) {
        return toLatinDigits(todayJalali()).replace(/\//g, '-');
    }
}

function workspaceLabel() {
    return document.getElementById('currentEmployeeLabel').textContent.trim();
}

function moneyColumn(title, total) { return { title: title, kind: 'money', total: !!total }; }
function textColumn(title) { return { title: title, kind: 'text', total: false }; }
var ROW_COLUMN = { title: 'ردیف', kind: 'count', total: false };

// The list of `kind` as a table for the service, or null (with a toast) when there is nothing to save.
async function exportTable(kind) {
    if (kind === 'transactions') {
        var cid = getSelectedCustomerId();
        if (!cid) { toast('مشتری انتخاب کنید', 'error'); return null; }
        var customer = customersData.find(function (c) { return c.id == cid; });
        var name = customer ? String(customer.name) : '';
        var from = document.getElementById('filterFromDate').value.trim();
        var to = document.getElementById('filterToDate').value.trim();
        var ranged = dateFilterFrom !== null || dateFilterTo !== null;
        var query = document.getElementById('searchInput').value.trim();
        var header = [['فضای کاری', workspaceLabel()], ['مشتری', name],
            ['بازه تاریخ', ranged ? (from || '...') + ' تا ' + (to || '...') : 'همه تاریخها']];
        if (query) header.push(['جستجو', query]);
        return {
            title: name ? 'تراکنشهای ' + name : 'تراکنشها',
            file: 'تراکنشها-' + name + '-' + fileDate(),
            header: header,
            columns: [ROW_COLUMN, textColumn('تاریخ'), moneyColumn('واریزی (ریال)', true),
                { title: 'درصد', kind: 'percent', total: false }, moneyColumn('پورسانت (ریال)', true), textColumn('نوع')],
            rows: filteredTransactions.map(function (t, i) {
                var s = signOf(t);
                return [i + 1, t.date === null || t.date === undefined ? '' : String(t.date),
                    (Number(t.deposit) || 0) * s, Number(t.percentage) || 0, (Number(t.commission) || 0) * s,
                    s < 0 ? 'کاهش' : 'افزایش'];
            })
        };
    }
    if (kind === 'payments') {
        var payments = await API.GetPayments();
        return {
            title: 'لیست پرداختیها',
            file: 'پرداختها-' + workspaceLabel() + '-' + fileDate(),
            header: [['فضای کاری', workspaceLabel()]],
            columns: [ROW_COLUMN, textColumn('نوع'), textColumn('تاریخ'), moneyColumn('مبلغ (ریال)', true), textColumn('توضیحات')],
            rows: (Array.isArray(payments) ? payments : []).map(function (p, i) {
                return [i + 1, p.type === 'misc' ? 'متفرقه' : 'اصلی', String(p.date || ''), Number(p.amount) || 0,
                    String(p.description || '')];
            })
        };
    }
    if (kind === 'deposits') {
        var minus = depositMode === 'minus';
        return {
            title: 'واریزی به تفکیک مشتری',
            file: 'واریزی-مشتریان-' + workspaceLabel() + '-' + fileDate(),
            header: [['فضای کاری', workspaceLabel()], ['نوع', minus ? 'واریزیهای کاهشی' : 'واریزیهای افزایشی']],
            columns: [ROW_COLUMN, textColumn('مشتری'), moneyColumn('مجموع واریزی', true)],
            rows: depositsByCustomerData.map(function (r, i) {
                var value = Number(minus ? r.negative_deposit : r.positive_deposit) || 0;
                return [i + 1, String(r.customer_name || ''), minus ? -value : value];
            })
        };
    }
    var stats = lastStats || {};
    return {
        title: 'گزارش مالی',
        file: 'گزارش-مالی-' + workspaceLabel() + '-' + fileDate(),
        header: [['فضای کاری', workspaceLabel()]],
        columns: [textColumn('شرح'), moneyColumn('مبلغ (ریال)', false)],
        rows: [['کل واریزی', Number(stats.totalDeposits) || 0], ['کل پورسانت', Number(stats.totalCommission) || 0],
            ['پرداخت اصلی', Number(stats.totalPaid) || 0], ['پرداخت متفرقه', Number(stats.totalMisc) || 0],
            ['باقیمانده', Number(stats.remaining) || 0]]
    };
}

function saveDownload(file) {
    var raw = atob(file.data);
    var bytes = new Uint8Array(raw.length);
    for (var i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    var url = URL.createObjectURL(new Blob([bytes], { type: file.type }));
    var a = document.createElement('a');
    a.href = url;
    a.download = file.name;
    a.style.display = 'none';
    document.body.appendChild(a);
    a.click();
    a.remove();
    // The download has read the bytes by the time a save dialog could have closed; a minute is ample.
    setTimeout(function () { URL.revokeObjectURL(url); }, 60000);
}

function exportList(kind, format) {
    if (!API) return;
    return runOnce('export', async function () {
        try {
            var table = await exportTable(kind);
            if (!table) return;
            table.format = format === 'csv' ? 'csv' : 'xlsx';
            saveDownload(await API.ExportList(table));
        } catch (e) {
            toast('خطا', 'error');
        }
    });
}

// ---------------------------------------------------------------- particle background

// Speeds are in pixels per 60 Hz display frame, and every dot moves by its speed once a frame. What
// moves for ever is shown by one clock, in small pieces: without GPU compositing, the engine of the
// native window on Linux draws each frame again inside the one rectangle that bounds all its changes,
// at a cost for every frame and more for a larger rectangle. So each tick of the clock changes one
// small part of the window, and the ticks take turns:
//
//     tick   1        2        3        4        5    ...   9        10
//            band 1   pulses   band 2   pulses   band 3     band 5   pulses   (then again)
//
// The dots are split from left to right into PARTICLE_BANDS bands, formed again each round, so that
// a band is a narrow strip of the window; the endless CSS pulses are set to the clock's time on the
// ticks between. Each dot is thus redrawn 5 times a second and the pulses 25 times.
var PARTICLE_FRAME_MS = 1000 / 60;
var PARTICLE_BANDS = 5;
var MOTION_TICK_MS = 20;
// The running background: its canvas, its dots, the frames counted since it started, and the frame
// count each dot has been moved to.
var particleField = null;
// The clock of endless motion: its timer while it runs, the ticks it has made, the time of its last
// tick, the time shown (which runs slower while the motion eases to a rest), the time shown up to the
// display frames counted so far, and the time shown and the time when the pulses were last set.
var motionClock = { timer: null, ticks: 0, at: 0, shown: 0, clock: 0, pulsed: 0, pulsedAt: 0 };
// Motion rests once nobody has touched the window for a while: the dots and the pulses slow to a stop
// over MOTION_EASE_MS and stay there until the next pointer movement, button, key or wheel turn. Test
// builds may shorten the quiet time; nothing else rests (the splash goes on).
var MOTION_QUIET_MS = (window.tarnovelTestSettings && window.tarnovelTestSettings.quietMs) || 60000;
var MOTION_EASE_MS = 800;
var RESTING_ANIMATIONS = ['updatePulse', 'whatsnewBlink'];
// The last input, the timer that looks for the quiet time, when the easing began (null: not resting),
// and where the pointer was last seen.
var motionRest = { input: performance.now(), timer: null, since: null, pointer: '' };
var reducedMotion = window.matchMedia ? window.matchMedia('(prefers-reduced-motion: reduce)') : { matches: false };
var windowActive = true;

function initParticles() {
    var canvas = document.getElementById('particleCanvas');
    if (!canvas) return;
    canvas.width = window.innerWidth;
    canvas.height = window.innerHeight;
    var particles = [];
    for (var i = 0; i < 35; i++) {
        particles.push({
            x: Math.random() * canvas.width,
            y: Math.random() * canvas.height,
            r: Math.random() * 2 + 1,
            speedX: Math.random() * 0.4 - 0.2,
            speedY: Math.random() * 0.4 - 0.2,
            opacity: Math.random() * 0.3 + 0.1
        });
    }
    particleField = {
        canvas: canvas, ctx: canvas.getContext('2d'), particles: particles, frames: 0,
        moved: particles.map(function () { return 0; }), bands: [], band: 0
    };
    // The first frame at once, as the display would have shown it.
    particleField.frames = 1;
    particles.forEach(function (p, i) { moveParticle(i); });
    drawParticles();
    updateMotion();
}

// Moves dot `i` frame by frame up to the field's frame count, turning at the edges as it goes.
function moveParticle(i) {
    var f = particleField, p = f.particles[i];
    for (; f.moved[i] < f.frames; f.moved[i]++) {
        p.x += p.speedX;
        p.y += p.speedY;
        if (p.x < 0 || p.x > f.canvas.width) p.speedX = -p.speedX;
        if (p.y < 0 || p.y > f.canvas.height) p.speedY = -p.speedY;
    }
}

function drawParticle(ctx, p) {
    ctx.beginPath();
    ctx.arc(p.x, p.y, p.r, 0, Math.PI * 2);
    ctx.fillStyle = 'rgba(37, 99, 235, ' + p.opacity + ')';
    ctx.fill();
}

function drawParticles() {
    var f = particleField;
    f.ctx.clearRect(0, 0, f.canvas.width, f.canvas.height);
    f.particles.forEach(function (p) { drawParticle(f.ctx, p); });
}

// The pixels a dot covers, with a margin for the edge's smoothing.
function particleBox(p) {
    var x = Math.floor(p.x - p.r) - 2, y = Math.floor(p.y - p.r) - 2;
    return { x: x, y: y, right: Math.ceil(p.x + p.r) + 2, bottom: Math.ceil(p.y + p.r) + 2 };
}

// Moves the next band of dots to the present frame, each drawn again inside the rectangle that bounds
// where it was and where it is (other dots that reach into it are drawn there too): the engine takes
// from the canvas only the pixels drawn over, so a few small rectangles cost less than one that
// bounds them all.
function moveParticleBand() {
    var f = particleField;
    if (f.band === 0) {
        var order = f.particles.map(function (p, i) { return i; });
        order.sort(function (a, b) { return f.particles[a].x - f.particles[b].x; });
        var size = Math.ceil(order.length / PARTICLE_BANDS);
        f.bands = [];
        for (var k = 0; k < order.length; k += size) f.bands.push(order.slice(k, k + size));
    }
    var band = f.bands[f.band];
    f.band = (f.band + 1) % f.bands.length;
    var ctx = f.ctx;
    band.forEach(function (i) {
        var before = particleBox(f.particles[i]);
        moveParticle(i);
        var after = particleBox(f.particles[i]);
        var box = { x: Math.min(before.x, after.x), y: Math.min(before.y, after.y),
            right: Math.max(before.right, after.right), bottom: Math.max(before.bottom, after.bottom) };
        ctx.save();
        ctx.beginPath();
        ctx.rect(box.x, box.y, box.right - box.x, box.bottom - box.y);
        ctx.clip();
        ctx.clearRect(box.x, box.y, box.right - box.x, box.bottom - box.y);
        f.particles.forEach(function (p) {
            var b = particleBox(p);
            if (b.x < box.right && b.right > box.x && b.y < box.bottom && b.bottom > box.y) drawParticle(ctx, p);
        });
        ctx.restore();
    });
}

// The page's endless CSS animations (the pulses), which the clock holds and moves on itself.
function endlessAnimations() {
    if (!document.getAnimations) return [];
    return document.getAnimations().filter(function (a) {
        return a.effect && a.effect.getComputedTiming().iterations === Infinity;
    });
}

function restingAnimation(a) {
    return RESTING_ANIMATIONS.indexOf(a.animationName) >= 0;
}

// How fast what rests moves now: 1 until the quiet time has passed, then down to 0 over the easing.
function motionRate(now) {
    if (motionRest.since === null) return 1;
    var t = Math.min(1, (now - motionRest.since) / MOTION_EASE_MS);
    return 1 - t * (2 - t);
}

function motionRested() {
    return motionRest.since !== null && motionRate(performance.now()) === 0;
}

function motionTick() {
    var now = performance.now();
    var step = now - motionClock.at;
    motionClock.at = now;
    motionClock.shown += step * motionRate(now - step / 2);
    var frames = Math.floor((motionClock.shown - motionClock.clock) / PARTICLE_FRAME_MS);
    motionClock.clock += frames * PARTICLE_FRAME_MS;
    if (particleField) particleField.frames += frames;
    motionClock.ticks++;
    if (motionClock.ticks % 2) {
        if (particleField) moveParticleBand();
    } else {
        endlessAnimations().forEach(function (a) {
            a.pause();
            a.currentTime = (a.currentTime || 0) + (restingAnimation(a) ? motionClock.shown - motionClock.pulsed : now - motionClock.pulsedAt);
        });
        motionClock.pulsed = motionClock.shown;
        motionClock.pulsedAt = now;
    }
    if (motionRested()) updateMotion();
}

// Brings every dot to the last frame counted and draws them all, so that a rest leaves none behind.
function settleParticles() {
    if (!particleField) return;
    particleField.particles.forEach(function (p, i) { moveParticle(i); });
    drawParticles();
}

function watchQuiet() {
    clearTimeout(motionRest.timer);
    var left = motionRest.input + MOTION_QUIET_MS - performance.now();
    if (left > 0) {
        motionRest.timer = setTimeout(watchQuiet, left);
        return;
    }
    motionRest.timer = null;
    motionRest.since = performance.now();
    updateMotion();
}

function motionInput(e) {
    // The engine also sends a pointer movement when the page changes under a pointer that stands still
    // (the rest itself changes the page), which is no input. A press tells where the pointer is as well
    // as a movement does: a tap, or a click of a pointer put there without moving, comes with none.
    if (e.type === 'pointermove' || e.type === 'pointerdown') {
        var at = e.screenX + ',' + e.screenY;
        var still = at === motionRest.pointer;
        motionRest.pointer = at;
        if (still && e.type === 'pointermove') return;
    }
    motionRest.input = performance.now();
    if (motionRest.since !== null) {
        motionRest.since = null;
        updateMotion();
    }
    if (motionRest.timer === null) watchQuiet();
}

// Endless motion runs only while someone can see it: the page shown, its window the active one, and
// no request for reduced motion. Paused dots stay where they are and go on from there, without
// catching up on the time they were paused. Once the motion has eased to a rest the clock stops too,
// unless something that never rests (the splash) still moves.
function updateMotion() {
    var moving = windowActive && document.visibilityState !== 'hidden' && !reducedMotion.matches;
    var rested = motionRested();
    document.documentElement.classList.toggle('motion-paused', !moving);
    document.documentElement.classList.toggle('motion-resting', rested);
    var running = moving && !(rested && !endlessAnimations().some(function (a) { return !restingAnimation(a); }));
    if (running === (motionClock.timer !== null)) return;
    if (running) {
        // Going on from a stop: the pulses from where they were last set, the dots from their last frame.
        motionClock.at = motionClock.pulsedAt = performance.now();
        motionClock.pulsed = motionClock.shown;
        motionClock.timer = setInterval(motionTick, MOTION_TICK_MS);
    } else {
        clearInterval(motionClock.timer);
        motionClock.timer = null;
        if (rested) settleParticles();
    }
}

document.addEventListener('visibilitychange', updateMotion);
window.addEventListener('blur', function () { windowActive = false; updateMotion(); });
window.addEventListener('focus', function () { windowActive = true; updateMotion(); });
if (reducedMotion.addEventListener) reducedMotion.addEventListener('change', updateMotion);
['pointermove', 'pointerdown', 'keydown', 'wheel'].forEach(function (type) {
    window.addEventListener(type, motionInput, { capture: true, passive: true });
});
watchQuiet();
updateMotion();

window.addEventListener('resize', function () {
    var canvas = document.getElementById('particleCanvas');
    if (!canvas) return;
    canvas.width = window.innerWidth;
    canvas.height = window.innerHeight;
    // Paused dots would otherwise stay cleared until the motion resumes.
    if (particleField) drawParticles();
});

// ---------------------------------------------------------------- wiring

function windowControls() {
    return (window.bridge && window.bridge.win) || null;
}

// A newly chosen workspace starts from the page's initial customers and statistics: until its own
// answers arrive (and when they fail) nothing of the previous workspace stays in view or can be
// picked. The transactions panel follows from no customer being selected.
function clearWorkspaceView() {
    customersData = [];
    if (typeof emptyDropdown === 'function') emptyDropdown();
    showInitialStats();
}

document.addEventListener('DOMContentLoaded', function () {
    rememberInitialStats();
    initCustomDropdown();
    document.getElementById('confirmDelete').addEventListener('click', confirmTransactionDelete);
    document.getElementById('confirmDeletePayment').addEventListener('click', confirmPaymentDelete);
    document.getElementById('btnMin').addEventListener('click', function () {
        var w = windowControls();
        if (w && w.minimise) w.minimise();
    });
    document.getElementById('btnMax').addEventListener('click', function () {
        var w = windowControls();
        if (w && w.toggleMaximise) w.toggleMaximise();
    });
    document.getElementById('btnClose').addEventListener('click', function () {
        var w = windowControls();
        if (w && w.quit) w.quit();
    });
});
