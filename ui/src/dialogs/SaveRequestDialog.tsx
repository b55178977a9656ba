import { Modal } from '../components/Modal';
import { useOpenDialog } from '../stores/DialogStore';
import { useTabStore } from '../stores/TabStore';

// Placeholder until the save dialog lands: it opens through the tab store's save actions.
export function SaveRequestDialog() {
  const isOpen = useOpenDialog('saveRequest') !== null;
  const close = useTabStore((s) => s.closeSaveModal);
  return <Modal isOpen={isOpen} onClose={close} title="Save Request" testId="dialog-save-request" />;
}
