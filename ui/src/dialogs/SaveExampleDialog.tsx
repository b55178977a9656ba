import { BookmarkPlus } from 'lucide-react';
import { useEffect, useState } from 'react';
import type { ExecutionResponse, SavedRequest } from '../api/types';
import { StatusBadge } from '../components/StatusBadge';
import { binaryAnswerNote, isBinaryAnswer } from '../formats/binaryAnswer';
import { buildExampleFromResponse, upsertExample } from '../formats/responseExamples';
import { saveActiveSettings } from '../send/settingsSave';
import { bodyPreview, exampleDefaultName, kb } from '../send/toolsLogic';
import { DialogForm, DialogFrame, DialogHeader, FormButtons, inputCls } from './DialogFrame';

export interface SaveExampleDialogProps {
  isOpen: boolean;
  onClose: () => void;
  request: SavedRequest | null | undefined;
  response: ExecutionResponse | null | undefined;
  onSaved?: () => void;
}

export function SaveExampleDialog({ isOpen, onClose, request, response, onSaved }: SaveExampleDialogProps) {
  const [name, setName] = useState('');
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    if (isOpen && response) setName(exampleDefaultName(response));
  }, [isOpen, response]);

  if (!isOpen || !request || !response) return null;

  const submit = async () => {
    if (name.trim() === '' || saving) return;
    setSaving(true);
    try {
      const example = buildExampleFromResponse(request, response, name.trim());
      await saveActiveSettings(upsertExample(request.settings, example));
      onSaved?.();
      onClose();
    } catch (err) {
      console.error('Failed to save example:', err);
    } finally {
      setSaving(false);
    }
  };

  const body = isBinaryAnswer(response) ? binaryAnswerNote(response) : (response.body ?? '');
  return (
    <DialogFrame label="Save Response as Example" testId="dialog-save-example" className="w-[480px]" onClose={onClose}>
      <DialogForm className="flex flex-col gap-3 p-5 text-xs" onSubmit={() => void submit()}>
        <DialogHeader className="flex items-start gap-2" onClose={onClose}>
          <BookmarkPlus size={18} className="mt-0.5 text-brand" />
          <div className="flex-1">
            <h2 className="text-sm font-semibold">Save Response as Example</h2>
            <p className="text-content-muted">Save this snapshot for documentation &amp; mock servers</p>
          </div>
        </DialogHeader>
        <label className="flex flex-col gap-1 font-medium">
          Example Name
          <input
            autoFocus
            className={inputCls}
            placeholder="e.g. 200 OK, 400 Bad Request, Success Response"
            value={name}
            onChange={(e) => setName(e.target.value)}
            data-testid="example-name"
          />
        </label>
        <div className="grid grid-cols-3 gap-2 rounded border border-border bg-surface-elevated p-3">
          <div>
            <div className="text-content-muted">Response Status</div>
            <StatusBadge code={response.status_code} text={response.status_text} className="mt-1 inline-block" />
          </div>
          <div>
            <div className="text-content-muted">Duration</div>
            <div className="mt-1 font-mono">{response.duration_ms} ms</div>
          </div>
          <div>
            <div className="text-content-muted">Payload Size</div>
            <div className="mt-1 font-mono">{kb(response.response_size_bytes)}</div>
          </div>
          {body !== '' && (
            <div className="col-span-3">
              <div className="text-content-muted">Body Preview</div>
              <pre className="mt-1 max-h-24 overflow-auto whitespace-pre-wrap break-all rounded bg-surface p-2 font-mono">{bodyPreview(body)}</pre>
            </div>
          )}
        </div>
        <FormButtons onCancel={onClose} submitLabel="Save Example" busy={saving} busyLabel="Saving..." disabled={name.trim() === '' || saving} />
      </DialogForm>
    </DialogFrame>
  );
}
