import { beforeEach, describe, expect, it, vi } from 'vitest';

const executeActiveTab = vi.fn(async () => {});
vi.mock('../src/send/pipeline', () => ({ executeActiveTab: () => executeActiveTab() }));

const { handleShortcutKey } = await import('../src/shortcuts');
const { closeDialog, openDialog, useDialogStore } = await import('../src/stores/DialogStore');
const { useTabStore } = await import('../src/stores/TabStore');

describe('key bindings', () => {
  const calls: string[] = [];
  beforeEach(() => {
    calls.length = 0;
    useDialogStore.setState({ openDialog: null });
    executeActiveTab.mockImplementation(async () => void calls.push('send'));
    useTabStore.setState({
      tabs: [{ id: 't1', title: 'T', isDirty: false, method: 'GET', request: { method: 'GET', url: 'http://a.test/' } as never }],
      activeTabId: 't1',
      saveActiveTab: async (saveAs?: boolean) => void calls.push(saveAs ? 'save as' : 'save'),
      createNewTab: () => void calls.push('new tab'),
      closeTab: (id: string) => void calls.push(`close ${id}`),
    });
  });

  const press = (key: string, mods: { ctrl?: boolean; meta?: boolean; shift?: boolean } = {}) => {
    const e = new KeyboardEvent('keydown', { key, ctrlKey: !!mods.ctrl, metaKey: !!mods.meta, shiftKey: !!mods.shift, cancelable: true });
    const ran = handleShortcutKey(e);
    return { ran, prevented: e.defaultPrevented, again: handleShortcutKey(e) };
  };

  it.each([
    ['Enter', { ctrl: true }, ['send']],
    ['Enter', { meta: true, shift: true }, ['send']],
    ['s', { ctrl: true }, ['save']],
    ['S', { meta: true, shift: true }, ['save as']],
    ['s', { ctrl: true, shift: true }, ['save as']],
    ['t', { ctrl: true }, ['new tab']],
    ['T', { ctrl: true, shift: true }, []],
    ['w', { meta: true }, ['close t1']],
    ['W', { ctrl: true, shift: true }, []],
    ['Enter', {}, []],
    ['s', { shift: true }, []],
  ])('%s with %o runs %o', (key, mods, expected) => {
    const r = press(key, mods);
    expect(calls).toEqual(expected);
    expect(r.ran).toBe(expected.length > 0);
    expect(r.prevented).toBe(expected.length > 0);
    // The same press seen a second time (editor, then window) runs nothing more.
    expect(r.again).toBe(false);
    expect(calls).toEqual(expected);
  });

  it('runs no binding while a dialog is open, and leaves the key to it', () => {
    openDialog({ name: 'environments', envId: null });
    for (const [key, mods] of [
      ['Enter', { ctrl: true }],
      ['s', { ctrl: true }],
      ['S', { meta: true, shift: true }],
      ['t', { ctrl: true }],
      ['w', { ctrl: true }],
    ] as const) {
      expect(press(key, mods)).toEqual({ ran: false, prevented: false, again: false });
    }
    expect(calls).toEqual([]);
    closeDialog();
    expect(press('s', { ctrl: true }).ran).toBe(true);
    expect(calls).toEqual(['save']);
  });

  it('leaves Mod+Enter to a socket session and Mod+W to nothing without a tab', () => {
    useTabStore.setState({
      tabs: [{ id: 'w1', title: 'W', isDirty: false, method: 'WS', request: { method: 'GET', url: 'wss://a.test/' } as never }],
      activeTabId: 'w1',
    });
    expect(press('Enter', { ctrl: true }).prevented).toBe(false);
    useTabStore.setState({ tabs: [], activeTabId: null });
    expect(press('w', { ctrl: true }).ran).toBe(true);
    expect(calls).toEqual([]);
  });
});

describe('open dialog', () => {
  beforeEach(() => useDialogStore.setState({ openDialog: null }));

  it('holds one dialog with what it was opened for; a stale close leaves another open', () => {
    openDialog({ name: 'environments', envId: 'e1' });
    expect(useDialogStore.getState().openDialog).toEqual({ name: 'environments', envId: 'e1' });
    openDialog({ name: 'saveRequest' });
    closeDialog('environments');
    expect(useDialogStore.getState().openDialog).toEqual({ name: 'saveRequest' });
    closeDialog('saveRequest');
    expect(useDialogStore.getState().openDialog).toBeNull();
    openDialog({ name: 'import' });
    closeDialog();
    expect(useDialogStore.getState().openDialog).toBeNull();
  });

  it('lets nothing take the place of the first-run wizard until it is closed', () => {
    openDialog({ name: 'settings' });
    openDialog({ name: 'onboarding' });
    openDialog({ name: 'syncConflicts' });
    openDialog({ name: 'saveRequest' });
    expect(useDialogStore.getState().openDialog).toEqual({ name: 'onboarding' });
    closeDialog('saveRequest');
    expect(useDialogStore.getState().openDialog).toEqual({ name: 'onboarding' });
    closeDialog('onboarding');
    openDialog({ name: 'syncConflicts' });
    expect(useDialogStore.getState().openDialog).toEqual({ name: 'syncConflicts' });
  });
});
