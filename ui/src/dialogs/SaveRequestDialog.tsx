import { Modal } from '../components/Modal';
import { useTabStore } from '../stores/TabStore';

// Placeholder until the save dialog lands: it follows the tab store's flag.
export function SaveRequestDialog() {
  const isOpen = useTabStore((s) => s.isSaveModalOpen);
  const close = useTabStore((s) => s.closeSaveModal);
  return <Modal isOpen={isOpen} onClose={close} title="Save Request" testId="dialog-save-request" />;
}
