import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { DialogFrame, SubForm } from '../src/dialogs/DialogFrame';
import { mount } from './reactRoot';

/** A key press from `target` that bubbles up to the window, as a real one does. */
function press(key: string, target: EventTarget = document.body) {
  act(() => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  });
}

describe('DialogFrame', () => {
  it('draws nothing while closed and does not hear Escape', () => {
    const onClose = vi.fn();
    const host = mount(
      <DialogFrame isOpen={false} label="Box" testId="box" onClose={onClose}>
        inside
      </DialogFrame>,
    );
    expect(host.innerHTML).toBe('');
    press('Escape');
    expect(onClose).not.toHaveBeenCalled();
  });

  it('is a labelled dialog that Escape closes, and no other key', () => {
    const onClose = vi.fn();
    const host = mount(
      <DialogFrame label="Box" testId="box" onClose={onClose}>
        inside
      </DialogFrame>,
    );
    const dialog = host.querySelector('[data-testid="box"]');
    expect(dialog?.getAttribute('role')).toBe('dialog');
    expect(dialog?.getAttribute('aria-label')).toBe('Box');
    expect(dialog?.textContent).toBe('inside');
    press('Enter');
    expect(onClose).not.toHaveBeenCalled();
    press('Escape');
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    // escape options, closes when a field inside took the key, closes on a plain Escape
    [{}, false, true],
    [{ evenIfTaken: true }, true, true],
    [{ active: false }, false, false],
  ])('with %o: a taken Escape closes it: %s; a plain one: %s', (escape, closesWhenTaken, closesPlain) => {
    const onClose = vi.fn();
    const host = mount(
      <DialogFrame label="Box" testId="box" onClose={onClose} escape={escape}>
        <input data-testid="field" onKeyDown={(e) => e.key === 'Escape' && e.preventDefault()} />
      </DialogFrame>,
    );
    press('Escape', host.querySelector('[data-testid="field"]')!);
    expect(onClose).toHaveBeenCalledTimes(closesWhenTaken ? 1 : 0);
    onClose.mockClear();
    press('Escape');
    expect(onClose).toHaveBeenCalledTimes(closesPlain ? 1 : 0);
  });

  it('Escape in a form over a dialog closes the form only', () => {
    const onClose = vi.fn();
    const onCancel = vi.fn();
    const host = mount(
      <DialogFrame label="Box" testId="box" onClose={onClose}>
        <SubForm label="Add" testId="form" submitLabel="Save" onSubmit={() => {}} onCancel={onCancel}>
          <input data-testid="field" />
        </SubForm>
      </DialogFrame>,
    );
    press('Escape', host.querySelector('[data-testid="field"]')!);
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(onClose).not.toHaveBeenCalled();
  });
});
