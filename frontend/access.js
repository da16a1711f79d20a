// Names and keys: what assistive technology is told of the dialogs and the date picker, and the page
// from the keyboard: the focus into a dialog, kept there and given back, Enter in a dialog's field to
// save, the customer dropdown opened, moved through and chosen from with keys, and the focus kept on a
// control whose table or bar is drawn again.

var PERSIAN_DIGITS = '۰۱۲۳۴۵۶۷۸۹';
var DIALOGS = '.modal, .splash-modal';
var DIALOG_BOXES = '.modal-content, .splash-modal-content';
var FOCUSABLE = 'button:not([disabled]), a[href], input:not([type="hidden"]):not([disabled]), select:not([disabled]), ' +
    'textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';
var SINGLE_LINE_TYPES = ['text', 'number', 'search', 'email', 'tel', 'url', 'password'];

// The control that last had the focus, and how to find its like once its table is drawn again.
var lastFocused = null;
// Set while the page moves the focus itself: a date field given the focus so does not open its picker.
var quietFocus = false;

function toPersianDigits(s) {
    return String(s).replace(/[0-9]/g, function (d) { return PERSIAN_DIGITS[d]; });
}

// The name of a row's button: what it does and to which row, by the number the table shows ("ویرایش تراکنش ۳").
function rowActionLabel(action, what, n) {
    return action + ' ' + what + ' ' + toPersianDigits(n);
}

function isShown(el) {
    return !!(el && el.isConnected && el.getClientRects().length) && getComputedStyle(el).visibility !== 'hidden';
}

function focusablesIn(root) {
    return Array.prototype.filter.call(root.querySelectorAll(FOCUSABLE), isShown);
}

// A control of the same kind and name as `el` (which a redraw has replaced), in the document now.
function likeOf(el) {
    if (!el || !el.tagName) return null;
    if (el.isConnected) return el;
    var label = el.getAttribute('aria-label');
    var text = el.textContent.trim();
    var same = Array.prototype.filter.call(document.querySelectorAll(el.tagName), function (c) {
        return c.className === el.className && (label ? c.getAttribute('aria-label') === label : c.textContent.trim() === text);
    });
    return same.length === 1 ? same[0] : null;
}

// ---------------------------------------------------------------- dialogs

function dialogBoxOf(dialog) {
    return dialog.querySelector(DIALOG_BOXES) || dialog;
}

// A dialog to assistive technology: its box is a modal dialog named by its title.
function describeDialog(dialog) {
    var box = dialogBoxOf(dialog);
    if (!box.hasAttribute('role')) box.setAttribute('role', 'dialog');
    box.setAttribute('aria-modal', 'true');
    if (!box.hasAttribute('tabindex')) box.setAttribute('tabindex', '-1');
    var title = box.querySelector('h1, h2, h3');
    if (title && !box.hasAttribute('aria-labelledby') && !box.hasAttribute('aria-label')) {
        if (!title.id) title.id = (dialog.id || 'dialog') + 'Title';
        box.setAttribute('aria-labelledby', title.id);
    }
    box.querySelectorAll('.modal-close').forEach(function (b) {
        if (!b.hasAttribute('aria-label')) b.setAttribute('aria-label', 'بستن');
    });
}

function topDialog() {
    var shown = Array.prototype.filter.call(document.querySelectorAll(DIALOGS), function (d) {
        return d.classList.contains('show');
    });
    return shown.length ? shown[shown.length - 1] : null;
}

// Where the focus goes when a dialog opens: its first field, else its first control in the body, else its box.
function firstStopOf(dialog) {
    var box = dialogBoxOf(dialog);
    var body = box.querySelector('.modal-body') || box;
    var controls = focusablesIn(body);
    var fields = controls.filter(function (c) { return c.matches('input, select, textarea'); });
    return fields[0] || controls[0] || box;
}

function dialogOpened(dialog) {
    describeDialog(dialog);
    var from = document.activeElement;
    dialog._opener = from && from !== document.body && !dialog.contains(from) ? from : null;
    focusQuietly(firstStopOf(dialog));
}

function focusQuietly(el) {
    quietFocus = true;
    try {
        el.focus();
    } finally {
        quietFocus = false;
    }
}

// The focus goes back to the control that opened the dialog; when that control sits in a dialog that
// has closed too (Escape closes them all), to the control that opened that one.
function dialogClosed(dialog) {
    var active = document.activeElement;
    if (active && active !== document.body && !dialog.contains(active) && isShown(active)) return;
    var back = dialog._opener;
    for (var guard = 0; back && guard < 10; guard++) {
        var holder = back.closest && back.closest(DIALOGS);
        if (!holder || holder.classList.contains('show')) break;
        back = holder._opener;
    }
    back = likeOf(back);
    if (back && isShown(back)) back.focus();
}

var dialogWatch = new MutationObserver(function (records) {
    records.forEach(function (r) {
        var d = r.target;
        if (!d.matches || !d.matches(DIALOGS)) return;
        var shown = d.classList.contains('show');
        if (shown === !!d._open) return;
        d._open = shown;
        if (shown) dialogOpened(d);
        else dialogClosed(d);
    });
});

// Tab and Shift+Tab go round the controls of the dialog on top.
function keepFocusInDialog(e) {
    var dialog = topDialog();
    if (!dialog) return;
    var controls = focusablesIn(dialogBoxOf(dialog));
    e.preventDefault();
    if (!controls.length) return;
    var at = controls.indexOf(document.activeElement);
    var next = at < 0 ? (e.shiftKey ? controls.length - 1 : 0)
        : (at + (e.shiftKey ? controls.length - 1 : 1)) % controls.length;
    controls[next].focus();
}

// ---------------------------------------------------------------- date picker

function datePicker() {
    return document.querySelector('jdp-container');
}

function datePickerShown() {
    var c = datePicker();
    return !!c && c.style.visibility === 'visible';
}

// The picker shows itself once more when its opening transition (300 ms) ends; a hide made during
// that time is made again then, unless the user opens it meanwhile.
var datePickerHold = null;

function hideDatePicker() {
    var c = datePicker();
    if (!c || !window.jalaliDatepicker) return;
    jalaliDatepicker.hide();
    releaseDatePicker();
    var watch = new MutationObserver(function () {
        if (datePickerShown()) jalaliDatepicker.hide();
    });
    watch.observe(c, { attributes: true, attributeFilter: ['style'] });
    datePickerHold = watch;
    setTimeout(function () { if (datePickerHold === watch) releaseDatePicker(); }, 400);
}

function releaseDatePicker() {
    if (datePickerHold) datePickerHold.disconnect();
    datePickerHold = null;
}

function openDatePicker(field) {
    releaseDatePicker();
    jalaliDatepicker.show(field);
    nameDatePickerControls();
}

// The picker (the library's own markup) as a named region with named year and month lists.
function nameDatePickerControls() {
    var c = datePicker();
    if (!c) return;
    if (!c.hasAttribute('role')) {
        c.setAttribute('role', 'region');
        c.setAttribute('aria-label', 'تقویم');
    }
    var selects = c.querySelectorAll('select');
    ['سال', 'ماه'].forEach(function (name, i) {
        if (selects[i] && !selects[i].hasAttribute('aria-label')) selects[i].setAttribute('aria-label', name);
    });
    if (!c._named) {
        c._named = true;
        new MutationObserver(nameDatePickerControls).observe(c, { childList: true, subtree: true });
    }
}

// Enter in a dialog's single-line field does what the dialog's save button does; an open date picker
// takes the Enter first and closes.
function saveOnEnter(e) {
    var field = e.target;
    if (!(field instanceof HTMLInputElement) || SINGLE_LINE_TYPES.indexOf(field.type) < 0) return;
    var box = field.closest(DIALOG_BOXES);
    if (!box) return;
    e.preventDefault();
    if (datePickerShown()) {
        hideDatePicker();
        return;
    }
    var save = box.querySelector('.modal-footer .btn:not(.btn-secondary)');
    if (save && !save.disabled) save.click();
}

// ---------------------------------------------------------------- customer dropdown

function initDropdownKeys() {
    var dropdown = document.getElementById('customerDropdown');
    if (!dropdown) return;
    var trigger = dropdown.querySelector('.dropdown-trigger');
    var search = dropdown.querySelector('.dropdown-search');
    var list = dropdown.querySelector('.dropdown-list');

    function choosable() {
        return Array.prototype.filter.call(list.querySelectorAll('.dropdown-item'), function (item) {
            return item.style.display !== 'none' && item.getAttribute('aria-disabled') !== 'true';
        });
    }
    function setActive(item) {
        list.querySelectorAll('.dropdown-item.active').forEach(function (i) { i.classList.remove('active'); });
        if (!item) {
            search.removeAttribute('aria-activedescendant');
            return;
        }
        item.classList.add('active');
        search.setAttribute('aria-activedescendant', item.id);
        item.scrollIntoView({ block: 'nearest' });
    }
    function close(refocus) {
        dropdown.classList.remove('open');
        if (refocus) trigger.focus();
    }

    trigger.addEventListener('keydown', function (e) {
        var opens = e.key === 'Enter' || e.key === ' ' || (e.altKey && e.key === 'ArrowDown');
        if (!opens) return;
        e.preventDefault();
        if (!dropdown.classList.contains('open')) trigger.click();
    });
    search.addEventListener('keydown', function (e) {
        var items = choosable();
        var at = items.indexOf(list.querySelector('.dropdown-item.active'));
        if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
            e.preventDefault();
            if (items.length) setActive(items[e.key === 'ArrowDown' ? Math.min(at + 1, items.length - 1) : Math.max(at - 1, 0)]);
        } else if (e.key === 'Enter') {
            e.preventDefault();
            var chosen = items[at >= 0 ? at : 0];
            if (!chosen) return;
            chosen.click();
            trigger.focus();
        } else if (e.key === 'Escape') {
            e.stopPropagation();
            close(true);
        } else if (e.key === 'Tab') {
            close(false);
        }
    });
    search.addEventListener('input', function () { setActive(null); });
    new MutationObserver(function () {
        var open = dropdown.classList.contains('open');
        trigger.setAttribute('aria-expanded', open ? 'true' : 'false');
        if (!open) setActive(null);
    }).observe(dropdown, { attributes: true, attributeFilter: ['class'] });
}

// ---------------------------------------------------------------- export menu

// The menu of file formats takes the focus at its first item when it opens; the arrow keys move
// between its items; once it closes the focus goes back to the button that opened it.
function initExportMenuKeys() {
    var menu = document.getElementById('exportMenu');
    if (!menu) return;
    new MutationObserver(function () {
        var open = menu.classList.contains('open');
        if (open === !!menu._open) return;
        menu._open = open;
        if (open) {
            var from = document.activeElement;
            menu._opener = from && from !== document.body && !menu.contains(from) ? from : null;
            var first = focusablesIn(menu)[0];
            if (first) first.focus();
        } else if ((menu.contains(document.activeElement) || document.activeElement === document.body) && isShown(menu._opener)) {
            menu._opener.focus();
        }
    }).observe(menu, { attributes: true, attributeFilter: ['class'] });
    menu.addEventListener('keydown', function (e) {
        if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
        e.preventDefault();
        var items = focusablesIn(menu);
        var at = items.indexOf(document.activeElement);
        items[(at + (e.key === 'ArrowDown' ? 1 : items.length - 1)) % items.length].focus();
    });
}

// ---------------------------------------------------------------- wiring

// The picker opens when its field gets the focus from the user; a click on a field that has the focus
// already, or Alt+Down in it, opens it too.
document.addEventListener('focusin', function (e) { if (quietFocus) e.stopPropagation(); }, true);
document.addEventListener('click', function (e) {
    var t = e.target;
    if (!t || !t.matches || !t.matches('[data-jdp]') || datePickerShown() || !window.jalaliDatepicker) return;
    openDatePicker(t);
});

document.addEventListener('keydown', function (e) {
    if (e.altKey && e.key === 'ArrowDown' && e.target.matches && e.target.matches('[data-jdp]') && window.jalaliDatepicker) {
        e.preventDefault();
        openDatePicker(e.target);
    } else if (e.key === 'Tab') keepFocusInDialog(e);
    else if (e.key === 'Enter' && !e.shiftKey && !e.altKey && !e.ctrlKey && !e.metaKey && !e.isComposing) saveOnEnter(e);
});

document.addEventListener('focusin', function (e) {
    var t = e.target;
    if (t && t.matches) {
        if (t.matches('[data-jdp]')) {
            releaseDatePicker();
            nameDatePickerControls();
        }
        else if (datePickerShown() && !t.closest('jdp-container')) hideDatePicker();
        if (t !== document.body) lastFocused = t;
    }
});

// A table or bar drawn again keeps the focus on the same control in its new rows.
function keepFocusThroughRedraws(id) {
    var el = document.getElementById(id);
    if (!el) return;
    new MutationObserver(function () {
        if (document.activeElement !== document.body || !lastFocused || lastFocused.isConnected || !el.contains(likeOf(lastFocused))) return;
        likeOf(lastFocused).focus();
    }).observe(el, { childList: true, subtree: true });
}

document.querySelectorAll(DIALOGS).forEach(describeDialog);
dialogWatch.observe(document.body, { attributes: true, attributeFilter: ['class'], subtree: true });
['tableBody', 'transPagination', 'paymentHistoryBody'].forEach(keepFocusThroughRedraws);
initDropdownKeys();
initExportMenuKeys();
